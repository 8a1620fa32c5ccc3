// The OAuth 2.0 authorization-code grant, with the system as the authorization server.
#pragma once

#include "app/ctx.h"
#include "app/outcome.h"
#include "sso/types.h"

namespace ubff::sso {

// Both name the application as the caller of their audit event.
app::Outcome<app::Redirect> OAuthAuthorize(const app::Ctx& ctx, const OAuthAuthorizeRequest& req);
app::Outcome<OAuthAuthorizeResponse> GetAuthorizeCode(const app::Ctx& ctx, const OAuthAuthorizeRequest& req);
// The code exchange; the user the code was issued for is named in the audit message.
app::Outcome<Token> GetTokenByCode(const app::Ctx& ctx, const OAuthGetTokenByCodeRequest& req);

}  // namespace ubff::sso
