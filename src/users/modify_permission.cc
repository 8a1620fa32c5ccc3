/*
 * Decides whether a caller may change a user by comparing the stored source and creator with the
 * caller's key. The overload that takes an id reads the user only when the first overload would
 * need it, then leaves the decision to that one.
 */
#include "users/modify_permission.h"

#include "base/error_codes.h"
#include "shared/user_lookup.h"

namespace ubff::users {

Status CheckModifyPermission(const app::Ctx& ctx, std::string_view op, const qix::svc::user::User& user,
                             std::string_view req_from, std::string_view app_key) {
  if (req_from != kAppCaller) return {};
  if (!app_key.empty() && user.ext().source() == kAppCaller && user.create_by() == app_key) return {};
  ctx.log.Errorf("{} failed, appKey {} has no permission to update user {}. user source: {}, createBy: {}", op, app_key,
                 user.id(), user.ext().source(), user.create_by());
  return Fail(errs::UserNoPermission);
}

Result<std::optional<qix::svc::user::User>> CheckModifyPermission(const app::Ctx& ctx, std::string_view op,
                                                                  const std::string& id, std::string_view req_from,
                                                                  std::string_view app_key) {
  // An empty optional means permitted but unread, which differs from an error.
  if (req_from != kAppCaller) return std::nullopt;
  auto user = FindUser(ctx, fmt::format("{} failed, GetUserById", op), id, "", "");
  if (!user) return Fail(user.error());
  if (auto permitted = CheckModifyPermission(ctx, op, *user, req_from, app_key); !permitted)
    return Fail(permitted.error());
  // Handed back so that the caller need not read the user again.
  return std::optional(std::move(*user));
}

}  // namespace ubff::users
