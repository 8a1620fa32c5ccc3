// Two routes the gateway needs besides the authentication check: the key a login page encrypts
// passwords under, and the check of an integrated application's credentials before its calls under
// "/openapi/" are forwarded as the application's.
#pragma once

#include "app/ctx.h"
#include "app/outcome.h"
#include "sso/authentication.h"
#include "sso/types.h"

namespace ubff::sso {

// GET /v2/user/public-key: public, so that a login page can encrypt before anyone is logged in.
Result<PublicKeyResponse> PublicKey(const app::Ctx& ctx, const app::NoRequest& req);

// GET /v2/user/app-authentication: 200 naming the application in "X-Wuvo-App-Key" when the key
// and secret match, a bare 401 otherwise; a failing backend is answered 500 through the envelope.
app::Outcome<GatewayAnswer> AppAuthentication(const app::Ctx& ctx, const AppAuthenticationRequest& req);

}  // namespace ubff::sso
