// The token routes: verify, refresh, revoke, and whose token it is.
#pragma once

#include "app/ctx.h"
#include "app/outcome.h"
#include "app/responser.h"
#include "qix/svc/user/token.pb.h"
#include "sso/types.h"

namespace ubff::sso {

// The pair as the token service issued it.
Token ToToken(const qix::svc::user::Token& pb);

Result<VerifyTokenResponse> VerifyToken(const app::Ctx& ctx, const VerifyTokenRequest& req);
Result<Token> RefreshToken(const app::Ctx& ctx, const RefreshTokenRequest& req);
// Names the token's owner for the audit event (read before the token is revoked, when events are sent).
app::Outcome<void> RevokeToken(const app::Ctx& ctx, const RevokeTokenRequest& req);
Result<GetUserByTokenResponse> GetUserByToken(const app::Ctx& ctx, const GetUserByTokenRequest& req);

// Ends every session of the users on devices of the given types; the devices' names come back.
Result<qix::svc::user::RevokeTokenByUserIdDeviceTypeResponse> RevokeUserSessions(
    const app::Ctx& ctx, const std::vector<std::string>& user_ids, const std::vector<qix::svc::user::DeviceType>& devices);
// Every kind of device a session can be on.
std::vector<qix::svc::user::DeviceType> AllDeviceTypes();

// The user id of an access token, "" when the token service cannot tell.
std::string UserIdOfToken(const app::Ctx& ctx, const std::string& access_token, int32_t token_type);

}  // namespace ubff::sso
