// Changing existing users: delete, disable, re-activate, employment status, base profile, and
// whether a login name may still be changed. An integrated application may change only the
// users it created; every other caller may change any user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/ctx.h"
#include "app/outcome.h"
#include "base/result.h"
#include "http/record.h"
#include "shared/caller_headers.h"
#include "shared/user_types.h"
#include "users/modify_permission.h"

namespace ubff::users {

struct DeleteUserRequest {
  std::string id;
  bool immediately = false;
  std::string reason;  // for the audit text only
  std::string oper_id;
  std::string req_from;
  std::string app_key;
};
constexpr auto Fields(const DeleteUserRequest*) {
  using R = DeleteUserRequest;
  return std::tuple_cat(std::tuple{rec::Json("id", &R::id), rec::Json("immediately", &R::immediately).Optional(),
                                   rec::Json("reason", &R::reason).Optional()},
                        shared::CallerHeaders<R>());
}

struct DeleteUserResponse {
  std::optional<User> user;
};
constexpr auto Fields(const DeleteUserResponse*) {
  return std::tuple{rec::Json("user", &DeleteUserResponse::user).OmitEmpty()};
}

struct BatchDeleteUsersRequest {
  std::vector<std::string> ids;
  bool immediately = false;
  std::string reason;  // for the audit text only
  std::string oper_id;
  std::string req_from;
  std::string app_key;
};
constexpr auto Fields(const BatchDeleteUsersRequest*) {
  using R = BatchDeleteUsersRequest;
  return std::tuple_cat(std::tuple{rec::Json("ids", &R::ids), rec::Json("immediately", &R::immediately).Optional(),
                                   rec::Json("reason", &R::reason).Optional()},
                        shared::CallerHeaders<R>());
}

struct BatchDeleteUsersResponse {
  std::vector<User> users;
};
constexpr auto Fields(const BatchDeleteUsersResponse*) {
  return std::tuple{rec::Json("users", &BatchDeleteUsersResponse::users).OmitEmpty()};
}

struct DisableUsersRequest {
  std::vector<std::string> ids;
  std::string reason;         // for the audit text only
  std::string reason_detail;  // for the audit text only
  std::string oper_id;
  std::string req_from;
  std::string app_key;
};
constexpr auto Fields(const DisableUsersRequest*) {
  using R = DisableUsersRequest;
  return std::tuple_cat(std::tuple{rec::Json("ids", &R::ids), rec::Json("reason", &R::reason).Optional(),
                                   rec::Json("reason_detail", &R::reason_detail).Optional()},
                        shared::CallerHeaders<R>());
}

struct ActiveUsersRequest {
  std::vector<std::string> ids;
  std::string oper_id;
  std::string req_from;
  std::string app_key;
};
constexpr auto Fields(const ActiveUsersRequest*) {
  using R = ActiveUsersRequest;
  return std::tuple_cat(std::tuple{rec::Json("ids", &R::ids)}, shared::CallerHeaders<R>());
}

struct UpdateUserEmployStatusRequest {
  std::string id;
  int32_t employ_status = 0;  // qix::svc::user::EmployStatus; forwarded whatever its value
  std::string oper_id;
  std::string req_from;
  std::string app_key;
};
constexpr auto Fields(const UpdateUserEmployStatusRequest*) {
  using R = UpdateUserEmployStatusRequest;
  return std::tuple_cat(std::tuple{rec::Json("id", &R::id), rec::Json("employ_status", &R::employ_status)},
                        shared::CallerHeaders<R>());
}

struct CheckAllowChangeNameRequest {
  std::string id;
  std::string outer_id;
  std::string name;
};
constexpr auto Fields(const CheckAllowChangeNameRequest*) {
  using R = CheckAllowChangeNameRequest;
  return std::tuple{rec::Json("id", &R::id).Optional(), rec::Json("outer_id", &R::outer_id).Optional(),
                    rec::Json("name", &R::name).Optional()};
}

struct CheckAllowChangeNameResponse {
  bool allow = false;
};
constexpr auto Fields(const CheckAllowChangeNameResponse*) {
  return std::tuple{rec::Json("allow", &CheckAllowChangeNameResponse::allow)};
}

// The base profile keys of an update: an absent key leaves its field unchanged. The keys are
// the user service's field names; the labels name them in audit texts.
struct UserBaseInfoUpdates {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> display_name;
  std::optional<std::string> nick_name;
  std::optional<int32_t> gender;  // qix::svc::user::Gender
  std::optional<std::string> country;
  std::optional<std::string> province;
  std::optional<std::string> city;
  std::optional<std::string> address;
  std::optional<std::string> id_card;
  std::optional<std::string> trade;
  std::optional<int64_t> birthday;  // Unix seconds
};
constexpr auto Fields(const UserBaseInfoUpdates*) {
  using U = UserBaseInfoUpdates;
  return std::tuple{rec::Json("name", &U::name).Optional().Desc("用户名"),
                    rec::Json("email", &U::email).Optional().Desc("邮箱"),
                    rec::Json("phone", &U::phone).Optional().Desc("手机号"),
                    rec::Json("display_name", &U::display_name).Optional().Desc("姓名"),
                    rec::Json("nick_name", &U::nick_name).Optional().Desc("昵称"),
                    rec::Json("gender", &U::gender).Optional().Desc("性别"),
                    rec::Json("country", &U::country).Optional().Desc("国家"),
                    rec::Json("province", &U::province).Optional().Desc("省份"),
                    rec::Json("city", &U::city).Optional().Desc("城市"),
                    rec::Json("address", &U::address).Optional().Desc("街道地址"),
                    rec::Json("id_card", &U::id_card).Optional().Desc("身份证号"),
                    rec::Json("trade", &U::trade).Optional().Desc("行业"),
                    rec::Json("birthday", &U::birthday).Optional().Desc("出生日期")};
}

struct UpdateUserBaseInfoRequest {
  std::string id;
  std::string outer_id;
  std::string name;
  UserBaseInfoUpdates updates;
  std::string oper_id;
  std::string req_from;
  std::string app_key;
};
constexpr auto Fields(const UpdateUserBaseInfoRequest*) {
  using R = UpdateUserBaseInfoRequest;
  return std::tuple_cat(std::tuple{rec::Json("id", &R::id).Optional(), rec::Json("outer_id", &R::outer_id).Optional(),
                                   rec::Json("name", &R::name).Optional(), rec::Json("updates", &R::updates)},
                        shared::CallerHeaders<R>());
}

struct UpdateUserResponse {
  std::optional<User> user;
};
constexpr auto Fields(const UpdateUserResponse*) {
  return std::tuple{rec::Json("user", &UpdateUserResponse::user).OmitEmpty()};
}

// A login name a person chose: not empty, ASCII letters, digits and "_" only, not beginning
// with "_" and not digits only.
bool IsWellFormedLoginName(std::string_view name);

app::Outcome<DeleteUserResponse> DeleteUser(const app::Ctx& ctx, const DeleteUserRequest& req);
// The audit facts carry the users' names, read before they are deleted.
app::Outcome<BatchDeleteUsersResponse> BatchDeleteUsers(const app::Ctx& ctx, const BatchDeleteUsersRequest& req);
// The audit facts name the users when they were read (an application's request).
app::Outcome<void> DisableUsers(const app::Ctx& ctx, const DisableUsersRequest& req);
app::Outcome<void> ActiveUsers(const app::Ctx& ctx, const ActiveUsersRequest& req);
// Status 2 (left) also disables the account.
app::Outcome<void> UpdateUserEmployStatus(const app::Ctx& ctx, const UpdateUserEmployStatusRequest& req);
Result<CheckAllowChangeNameResponse> CheckAllowChangeName(const app::Ctx& ctx, const CheckAllowChangeNameRequest& req);
Result<UpdateUserResponse> UpdateUserBaseInfo(const app::Ctx& ctx, const UpdateUserBaseInfoRequest& req);

}  // namespace ubff::users
