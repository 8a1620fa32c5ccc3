// UserService: accounts (create, upsert, read, update, disable, delete, list) and credentials
// (passwords, security questions, per-user settings). Passwords and answers are kept only as
// salted hashes and are never logged.
#pragma once

#include "devbackend/lib/directory/directory_state.h"
#include "qix/svc/user/user.grpc.pb.h"

namespace ubff::devbackend {

// Keeps nothing between calls but the reference to the state, so calls may run at the same time on
// one instance. Each account call takes the state's mutex itself; a caller must not hold it
// already, since the mutex is not recursive.
class UserService final : public qix::svc::user::UserService::Service {
 public:
  explicit UserService(DirectoryState& state) : state_(state) {}

  // Accounts (user_service.cc).
  grpc::Status CreateUser(grpc::ServerContext* ctx, const qix::svc::user::CreateUserRequest* req,
                          qix::svc::user::CreateUserResponse* resp) override;
  // With `partial_create` the call returns OK even if users were refused, so the caller must look
  // at each result.
  grpc::Status BatchCreateUsers(grpc::ServerContext* ctx, const qix::svc::user::BatchCreateUsersRequest* req,
                                qix::svc::user::BatchCreateUsersResponse* resp) override;
  // The response lists created and updated users separately, each in request order, so positions
  // do not match those of the request.
  grpc::Status BatchUpsertUsers(grpc::ServerContext* ctx, const qix::svc::user::BatchUpsertUsersRequest* req,
                                qix::svc::user::BatchUpsertUsersResponse* resp) override;
  // Takes exactly one kind of identity; a request without one is refused, and no match is a fault.
  grpc::Status GetUser(grpc::ServerContext* ctx, const qix::svc::user::GetUserRequest* req,
                       qix::svc::user::GetUserResponse* resp) override;
  // Unlike GetUser, a missing user does not fail the call but is reported in its own result.
  grpc::Status BatchGetUsers(grpc::ServerContext* ctx, const qix::svc::user::BatchGetUsersRequest* req,
                             qix::svc::user::BatchGetUsersResponse* resp) override;
  // Changes only the fields named in the mask, out of a fixed set. Passwords are not among them
  // and have their own calls below.
  grpc::Status UpdateUser(grpc::ServerContext* ctx, const qix::svc::user::UpdateUserRequest* req,
                          qix::svc::user::UpdateUserResponse* resp) override;
  // Disabling keeps the user and its memberships; only the status and the update fields change.
  grpc::Status DisableOrActiveUsers(grpc::ServerContext* ctx, const qix::svc::user::DisableOrActiveUsersRequest* req,
                                    google::protobuf::Empty* resp) override;
  // Returns the users that were removed, as they were apart from the deletion marks. Comparing
  // them with the request shows which ids were skipped.
  grpc::Status DeleteUsers(grpc::ServerContext* ctx, const qix::svc::user::DeleteUsersRequest* req,
                           qix::svc::user::DeleteUsersResponse* resp) override;
  // A query that matches nobody returns OK with a total of 0. The filter and orderings are applied
  // before the page is cut, so pages follow one another in the requested order.
  grpc::Status GetUsersByCondition(grpc::ServerContext* ctx, const qix::svc::user::GetUsersByConditionRequest* req,
                                   qix::svc::user::GetUsersByConditionResponse* resp) override;

  // Credentials (user_credentials.cc).
  grpc::Status CheckUserPassword(grpc::ServerContext* ctx, const qix::svc::user::CheckUserPasswordRequest* req,
                                 qix::svc::user::CheckUserPasswordResponse* resp) override;
  grpc::Status UpdateUserPassword(grpc::ServerContext* ctx, const qix::svc::user::UpdateUserPasswordRequest* req,
                                  google::protobuf::Empty* resp) override;
  grpc::Status ResetUserPassword(grpc::ServerContext* ctx, const qix::svc::user::ResetUserPasswordRequest* req,
                                 google::protobuf::Empty* resp) override;
  grpc::Status GetSecurityQuestions(grpc::ServerContext* ctx, const google::protobuf::Empty* req,
                                    qix::svc::user::GetSecurityQuestionsResponse* resp) override;
  grpc::Status GetUserSecurityQuestions(grpc::ServerContext* ctx,
                                        const qix::svc::user::GetUserSecurityQuestionsRequest* req,
                                        qix::svc::user::GetUserSecurityQuestionsResponse* resp) override;
  grpc::Status ChangeUserSecurityQuestionAnswers(grpc::ServerContext* ctx,
                                                 const qix::svc::user::ChangeUserSecurityQuestionAnswersRequest* req,
                                                 google::protobuf::Empty* resp) override;
  grpc::Status CheckUserSecurityQuestionAnswers(grpc::ServerContext* ctx,
                                                const qix::svc::user::CheckUserSecurityQuestionAnswersRequest* req,
                                                google::protobuf::Empty* resp) override;
  grpc::Status GetUserSettings(grpc::ServerContext* ctx, const qix::svc::user::GetUserSettingsRequest* req,
                               qix::svc::user::GetUserSettingsResponse* resp) override;
  grpc::Status UpdateUserSettings(grpc::ServerContext* ctx, const qix::svc::user::UpdateUserSettingsRequest* req,
                                  google::protobuf::Empty* resp) override;

 private:
  // Not owned, and it must outlive the service. UserOrganizationRelationService works on the same
  // type of state, so a change to the tables made under the mutex here has to keep memberships and
  // users in step.
  DirectoryState& state_;
};

}  // namespace ubff::devbackend
