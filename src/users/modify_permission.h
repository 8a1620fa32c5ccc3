// Who may change an existing user: an integrated application only the users it created; every
// other caller any user. Every route through which a caller changes a user (its record, state,
// credentials or settings) applies this rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/ctx.h"
#include "base/result.h"
#include "http/record.h"
#include "qix/svc/user/user.pb.h"

namespace ubff::users {

// X-Wuvo-Req-From of an integrated application.
inline constexpr std::string_view kAppCaller = "App";

// An application may change `user` only when its source is "App" and its creator is the
// application's key (an empty key matches nobody). A denial is logged as "<op> failed, <why>"
// and answered UserNoPermission.
Status CheckModifyPermission(const app::Ctx& ctx, std::string_view op, const qix::svc::user::User& user,
                             std::string_view req_from, std::string_view app_key);
// The same for a user named by id, read only when the caller is an application (a failed read
// is logged as "<op> failed, GetUserById error: ..."): the user when it was read.
Result<std::optional<qix::svc::user::User>> CheckModifyPermission(const app::Ctx& ctx, std::string_view op, const std::string& id,
                             std::string_view req_from, std::string_view app_key);

}  // namespace ubff::users
