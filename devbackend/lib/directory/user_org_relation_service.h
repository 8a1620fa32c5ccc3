// UserOrganizationRelationService: memberships of users in organizations with the primary flag (at
// most one per user) and the leader flag. Every call checks the users and organizations it names
// and changes nothing when one is unknown.
#pragma once

#include "devbackend/lib/directory/directory_state.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"

namespace ubff::devbackend {

// Holds no data besides the reference to the state, so gRPC may run several calls at once on one
// instance; the state's mutex keeps them apart.
class UserOrganizationRelationService final : public qix::svc::user::UserOrganizationRelationService::Service {
 public:
  explicit UserOrganizationRelationService(DirectoryState& state) : state_(state) {}

  // An unknown user is a fault, while a known one without memberships gives an empty list.
  grpc::Status GetUserOrganizations(grpc::ServerContext* ctx, const qix::svc::user::GetUserOrganizationsRequest* req,
                                    qix::svc::user::GetUserOrganizationsResponse* resp) override;
  // Takes the full new list, so a caller must also send the memberships that are to stay.
  grpc::Status ChangeUserOrganizations(grpc::ServerContext* ctx,
                                       const qix::svc::user::ChangeUserOrganizationsRequest* req,
                                       google::protobuf::Empty* resp) override;
  // Changes flags of an existing membership and does not create one.
  grpc::Status UpdateUserOrganization(grpc::ServerContext* ctx,
                                      const qix::svc::user::UpdateUserOrganizationRequest* req,
                                      google::protobuf::Empty* resp) override;
  // The result is one page; the total counts the matches on all pages.
  grpc::Status GetOrganizationUsers(grpc::ServerContext* ctx, const qix::svc::user::GetOrganizationUsersRequest* req,
                                    qix::svc::user::GetOrganizationUsersResponse* resp) override;
  grpc::Status AddOrganizationUsers(grpc::ServerContext* ctx, const qix::svc::user::AddOrganizationUsersRequest* req,
                                    google::protobuf::Empty* resp) override;
  // Milder than AddOrganizationUsers: user ids that are unknown or malformed do not fail the call.
  grpc::Status DeleteOrganizationUsers(grpc::ServerContext* ctx,
                                       const qix::svc::user::DeleteOrganizationUsersRequest* req,
                                       google::protobuf::Empty* resp) override;
  // Takes the full list of leaders, not an addition to it.
  grpc::Status ChangeOrganizationLeaders(grpc::ServerContext* ctx,
                                         const qix::svc::user::ChangeOrganizationLeadersRequest* req,
                                         google::protobuf::Empty* resp) override;
  // Needs at least one target, and each listed user must belong to the old organization.
  grpc::Status MoveOrganizationUsers(grpc::ServerContext* ctx, const qix::svc::user::MoveOrganizationUsersRequest* req,
                                     google::protobuf::Empty* resp) override;

 private:
  // Not owned: it must outlive the service, and its mutex must be held around each access to the
  // tables.
  DirectoryState& state_;
};

}  // namespace ubff::devbackend
