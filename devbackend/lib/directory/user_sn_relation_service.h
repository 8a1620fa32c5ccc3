// UserSnRelationService: the managed devices bound to users, one binding per user and device
// serial number (binding a bound device again replaces its details).
#pragma once

#include "devbackend/lib/directory/directory_state.h"
#include "qix/svc/user/user_sn_rel.grpc.pb.h"

namespace ubff::devbackend {

class UserSnRelationService final : public qix::svc::user::UserSnRelationService::Service {
 public:
  explicit UserSnRelationService(DirectoryState& state) : state_(state) {}

  grpc::Status ListUserSnRelations(grpc::ServerContext* ctx, const qix::svc::user::ListUserSnRelationsRequest* req,
                                   qix::svc::user::ListUserSnRelationsResponse* resp) override;
  grpc::Status AddUserSnRelation(grpc::ServerContext* ctx, const qix::svc::user::AddUserSnRelationRequest* req,
                                 google::protobuf::Empty* resp) override;
  grpc::Status RemoveUserSnRelation(grpc::ServerContext* ctx, const qix::svc::user::RemoveUserSnRelationRequest* req,
                                    google::protobuf::Empty* resp) override;

 private:
  DirectoryState& state_;
};

}  // namespace ubff::devbackend
