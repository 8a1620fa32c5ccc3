// The OAuth 2.0 authorization-code grant, with the system as the authorization server.
#pragma once

#include "app/handler.h"
#include "sso/types.h"

namespace sso {

// The code exchange's answer; the user it was issued for names them in the audit message.
Result<app::RawAnswer> OAuthAuthorize(const app::Ctx& ctx, const OAuthAuthorizeRequest& req);
Result<OAuthAuthorizeResponse> GetAuthorizeCode(const app::Ctx& ctx, const OAuthAuthorizeRequest& req);
Result<Token> GetTokenByCode(const app::Ctx& ctx, const OAuthGetTokenByCodeRequest& req);

}  // namespace sso
