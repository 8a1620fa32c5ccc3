// The gateway's forward-authentication check: who is calling, from which live session.
#pragma once

#include <optional>
#include <string>

#include "app/ctx.h"
#include "app/outcome.h"
#include "qix/svc/user/token.pb.h"
#include "sso/types.h"

namespace ubff::sso {

struct RequestToken {
  std::string token;
  qix::svc::user::TokenType type = qix::svc::user::UserToken;
  bool from_cookie = false;  // then the answer names it in "Authorization" for the gateway
};

// GetAuthenticationToken: "Authorization", else the "token" cookie, else "X-Wuvo-SSO-Token".
std::optional<RequestToken> GetAuthenticationToken(const http::Headers& headers);

// What the gateway gets: the envelope with the identity headers, a redirect to the login page,
// or a bare 401.
using GatewayAnswer = app::OneOf<std::monostate, app::Redirect, app::Bare>;

// GET /v2/user/authentication.
app::Outcome<GatewayAnswer> Authentication(const app::Ctx& ctx, const AuthenticationRequest& req);

}  // namespace ubff::sso
