// Creating users, one or a batch, through the user service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/ctx.h"
#include "app/outcome.h"
#include "http/record.h"
#include "qix/svc/user/user.pb.h"
#include "shared/caller_headers.h"
#include "shared/user_types.h"

namespace ubff::users {

// The user setting that marks a generated login name: its user may still choose one ("true").
inline constexpr std::string_view kRandomUsernameSetting = "random_username";

struct CreateUserRequest {
  std::optional<User> user;  // absent: a user with every key empty
  std::string oper_id;       // X-Wuvo-User-Id
  std::string req_from;      // X-Wuvo-Req-From; "App" for an integrated application
  std::string app_key;       // X-Wuvo-App-Key
};
constexpr auto Fields(const CreateUserRequest*) {
  using R = CreateUserRequest;
  return std::tuple_cat(std::tuple{rec::Json("user", &R::user).Optional()}, shared::CallerHeaders<R>());
}

struct CreateUserResponse {
  std::optional<User> user;
};
constexpr auto Fields(const CreateUserResponse*) {
  return std::tuple{rec::Json("user", &CreateUserResponse::user).OmitEmpty()};
}

struct BatchCreateUsersRequest {
  std::vector<User> users;
  std::string oper_id;
  std::string req_from;
  std::string app_key;
};
constexpr auto Fields(const BatchCreateUsersRequest*) {
  using R = BatchCreateUsersRequest;
  return std::tuple_cat(std::tuple{rec::Json("users", &R::users)}, shared::CallerHeaders<R>());
}

struct BatchCreateUsersResponse {
  std::optional<std::vector<User>> users;  // null when nothing was created
};
constexpr auto Fields(const BatchCreateUsersResponse*) {
  return std::tuple{rec::Json("users", &BatchCreateUsersResponse::users)};
}

// Where a user comes from and who created it: an application's users carry the source "App"
// and the application key as creator; others keep their creator or get the operator. A creator
// that is no decimal id is dropped.
void ApplySourceAndCreator(User& user, std::string_view req_from, std::string_view oper_id, std::string_view app_key);

// The checks create-user applies to the user it sends, on a service record (imports write those
// directly): a given e-mail and phone must be valid (EmailInvalid, PhoneInvalid), and a given
// password becomes what the user service takes (PasswordInvalid when it cannot). Decoding a
// password is CPU-heavy: call this off the I/O threads.
Status PrepareServiceUser(const app::Ctx& ctx, qix::svc::user::User& user);

// A user without a name gets a generated one (when enable_random_user) and is marked as
// allowed to rename; the audit facts carry the final name.
app::Outcome<CreateUserResponse> CreateUser(const app::Ctx& ctx, const CreateUserRequest& req);
// Every user needs a name and a password; nothing is sent unless the whole list is valid.
Result<BatchCreateUsersResponse> BatchCreateUsers(const app::Ctx& ctx, const BatchCreateUsersRequest& req);

}  // namespace ubff::users
