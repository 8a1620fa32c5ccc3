// GroupService: static and dynamic groups with unique names. A dynamic group's rule is checked
// when it is stored (see group_rule.h for what rules may say); a group marked not editable can
// be neither changed nor deleted.
#pragma once

#include "devbackend/lib/directory/directory_state.h"
#include "qix/svc/user/group.grpc.pb.h"

namespace ubff::devbackend {

class GroupService final : public qix::svc::user::GroupService::Service {
 public:
  explicit GroupService(DirectoryState& state) : state_(state) {}

  grpc::Status GetDynamicGroupRuleIndexes(grpc::ServerContext* ctx,
                                          const qix::svc::user::GetDynamicGroupRuleIndexesRequest* req,
                                          qix::svc::user::GetDynamicGroupRuleIndexesResponse* resp) override;
  grpc::Status CreateGroup(grpc::ServerContext* ctx, const qix::svc::user::CreateGroupRequest* req,
                           qix::svc::user::CreateGroupResponse* resp) override;
  grpc::Status UpdateGroup(grpc::ServerContext* ctx, const qix::svc::user::UpdateGroupRequest* req,
                           qix::svc::user::UpdateGroupResponse* resp) override;
  grpc::Status BatchUpdateGroups(grpc::ServerContext* ctx, const qix::svc::user::BatchUpdateGroupsRequest* req,
                                 qix::svc::user::BatchUpdateGroupsResponse* resp) override;
  grpc::Status GetGroup(grpc::ServerContext* ctx, const qix::svc::user::GetGroupRequest* req,
                        qix::svc::user::GetGroupResponse* resp) override;
  grpc::Status DeleteGroup(grpc::ServerContext* ctx, const qix::svc::user::DeleteGroupRequest* req,
                           qix::svc::user::DeleteGroupResponse* resp) override;
  grpc::Status GetGroupsByCondition(grpc::ServerContext* ctx, const qix::svc::user::GetGroupsByConditionRequest* req,
                                    qix::svc::user::GetGroupsByConditionResponse* resp) override;

 private:
  DirectoryState& state_;
};

}  // namespace ubff::devbackend
