// UserGroupRelationService: the members of groups. A static group's members are added and removed
// here; a dynamic group's members are the users its rule holds for, evaluated at each call.
#pragma once

#include "devbackend/lib/directory/directory_state.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"

namespace ubff::devbackend {

class UserGroupRelationService final : public qix::svc::user::UserGroupRelationService::Service {
 public:
  explicit UserGroupRelationService(DirectoryState& state) : state_(state) {}

  grpc::Status CreateGroupUsers(grpc::ServerContext* ctx, const qix::svc::user::CreateGroupUsersRequest* req,
                                google::protobuf::Empty* resp) override;
  grpc::Status DeleteGroupUsers(grpc::ServerContext* ctx, const qix::svc::user::DeleteGroupUsersRequest* req,
                                google::protobuf::Empty* resp) override;
  grpc::Status GetUserGroups(grpc::ServerContext* ctx, const qix::svc::user::GetUserGroupsRequest* req,
                             qix::svc::user::GetUserGroupsResponse* resp) override;
  grpc::Status GetGroupUsersByCondition(grpc::ServerContext* ctx,
                                        const qix::svc::user::GetGroupUsersByConditionRequest* req,
                                        qix::svc::user::GetGroupUsersByConditionResponse* resp) override;

 private:
  DirectoryState& state_;
};

}  // namespace ubff::devbackend
