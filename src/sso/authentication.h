// The gateway's forward-authentication check: who is calling, from which live session.
#pragma once

#include <optional>
#include <string>

#include "app/handler.h"
#include "qix/svc/user/token.pb.h"
#include "sso/types.h"

namespace sso {

struct RequestToken {
  std::string token;
  qix::svc::user::TokenType type = qix::svc::user::UserToken;
  bool from_cookie = false;  // then the answer names it in "Authorization" for the gateway
};

// GetAuthenticationToken: "Authorization", else the "token" cookie, else "X-Wuvo-SSO-Token".
std::optional<RequestToken> GetAuthenticationToken(const http::Headers& headers);

// GET /v2/user/authentication: 200 with the identity headers, 302 to the login page, or 401.
Result<app::RawAnswer> Authentication(const app::Ctx& ctx, const AuthenticationRequest& req);

}  // namespace sso
