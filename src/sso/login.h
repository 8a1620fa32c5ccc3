// Password login with failed-attempt counting and account lock, and the three ways to log out.
#pragma once

#include "app/ctx.h"
#include "app/outcome.h"
#include "sso/types.h"

namespace ubff::sso {

// POST /v2/user/login: the token pair, and the user id in "X-Wuvo-User-Id". Wrong passwords of one
// user name from one client address are limited as the login settings say (see sso/attempts.h).
app::Outcome<LoginResponse> Login(const app::Ctx& ctx, const LoginRequest& req);
Status Logout(const app::Ctx& ctx, const LogoutRequest& req);
Status LogoutUsers(const app::Ctx& ctx, const LogoutUsersRequest& req);
Result<LogoutSameDeviceTypeOnActiveResponse> LogoutSameDeviceTypeOnActive(const app::Ctx& ctx,
                                                                          const LogoutSameDeviceTypeOnActiveRequest& req);

// GetErrorFromAllowAttempt: the answer to a wrong password.
Error GetErrorFromAllowAttempt(int64_t remaining);

}  // namespace ubff::sso
