// The single-sign-on family's route table, one line per route with its audit texts.
#include "sso/routes.h"

#include <boost/algorithm/string/join.hpp>

#include "shared/user_lookup.h"
#include "sso/authentication.h"
#include "sso/cas.h"
#include "sso/gateway_support.h"
#include "sso/login.h"
#include "sso/login_interceptor.h"
#include "sso/oauth.h"
#include "sso/tokens.h"

namespace ubff::sso {

using app::Audit;
using app::AuditFacts;
using app::Ctx;
using users::UserNames;

// Binds each path to its handler and, where the call is audited, to a title and a text. A text is
// either fixed or built by a function that may take the request, the result and the facts the
// handler left in its Outcome. Use the facts when the request does not carry the user, and expect
// a result that holds an error.
void RegisterRoutes(app::RouteTable& t) {
  // /v2/user: the gateway's routes
  t.Get("/v2/user/authentication", "AuthenticationHandler", Authentication);
  // The gateway's checks carry no audit text.
  t.Get("/v2/user/login-interceptor", "LoginInterceptorHandler", LoginInterceptor);
  // Gateway support beyond the authentication check: the login page's key, applications' credentials.
  t.Get("/v2/user/public-key", "PublicKeyHandler", PublicKey);
  t.Get("/v2/user/app-authentication", "AppAuthenticationHandler", AppAuthentication);

  // /v2/user/sso/oauth
  t.Get("/v2/user/sso/oauth/authorize", "OAuthAuthorizeHandler", OAuthAuthorize,
        Audit("OAuth单点登录授权", [](const Ctx& ctx, const OAuthAuthorizeRequest& r, const auto&) {
          // The user comes from the request, so the text names them even when the authorization is
          // refused.
          return "OAuth请求授权" + UserNames(ctx, {r.user_id});
        }));
  // Same request record as the authorize route, but the code comes back in the body.
  t.Get("/v2/user/sso/oauth/get-authorize-code", "GetAuthorizeCodeHandler", GetAuthorizeCode,
        Audit("OAuth单点登录获取授权码", [](const Ctx& ctx, const OAuthAuthorizeRequest& r, const auto&) {
          return "OAuth请求获取授权码" + UserNames(ctx, {r.user_id});
        }));
  t.Post("/v2/user/sso/oauth/get-token", "GetTokenByCodeHandler", GetTokenByCode,
         Audit("OAuth通过授权码获取令牌", [](const Ctx& ctx, const auto&, const auto&, const AuditFacts& facts) {
           // The request holds only a code, so the user is the one GetTokenByCode read from the
           // code's grant; the id is empty when the grant could not be read.
           return "OAuth通过授权码获取" + UserNames(ctx, {facts.user_id}) + "登录令牌";
         }));

  // /v2/user/sso/cas
  t.Get("/v2/user/sso/cas/authorize", "CASAuthorizeHandler", CASAuthorize,
        Audit("CAS单点登录授权", [](const Ctx& ctx, const CASAuthorizeRequest& r, const auto&) {
          return "CAS请求授权" + UserNames(ctx, {r.user_id});
        }));
  // The request carries only a ticket and no user, and the text is fixed.
  t.Post("/v2/user/sso/cas/get-service-ticket-by-tgt", "GetServiceTicketByTGTHandler", GetServiceTicketByTGT,
         Audit("CAS通过票据获取令牌", "CAS通过票据获取令牌"));
  t.Post("/v2/user/sso/cas/verify-ticket", "VerifyTicketHandler", VerifyTicket);

  // /v2/user/sso
  t.Post("/v2/user/sso/logout-by-token", "LogoutByTokenHandler", LogoutByToken,
         Audit("登出", [](const Ctx& ctx, const auto&, const auto&, const AuditFacts& facts) { return "登出用户" + UserNames(ctx, {facts.user_id}); }));
  t.Get("/v2/user/sso/is-login", "IsLoginHandler", IsLogin);

  // /v2/user/token
  t.Post("/v2/user/token/verify-token", "VerifyTokenHandler", VerifyToken, Audit("验证令牌", "验证令牌"));
  // The new access token's owner is looked up for the event, after the answer.
  t.Post("/v2/user/token/refresh-token", "RefreshTokenHandler", RefreshToken,
         Audit("刷新令牌", [](const Ctx& ctx, const RefreshTokenRequest& r, const Result<Token>& res) {
           // Token does not say its own type, so the type is taken from the request. A failed
           // refresh has no new token to look up and passes an empty id.
           return "刷新" + UserNames(ctx, {res ? UserIdOfToken(ctx, res->access_token, r.token_type) : std::string()}) + "登录令牌";
         }));
  // The owner is gone once the token is revoked, so the text relies on the id RevokeToken looked
  // up beforehand.
  t.Post("/v2/user/token/revoke-token", "RevokeTokenHandler", RevokeToken,
         Audit("撤销令牌", [](const Ctx& ctx, const auto&, const auto&, const AuditFacts& facts) { return "撤销" + UserNames(ctx, {facts.user_id}) + "登录令牌"; }));
  t.Post("/v2/user/token/get-user-by-token", "GetUserByTokenHandler", GetUserByToken,
         Audit("获取用户信息", [](const GetUserByTokenRequest&, const Result<GetUserByTokenResponse>& res) {
           // The name is empty when the user service returned no user, and the text then falls
           // back to the one without a name.
           if (res && !res->user.name.empty()) return "通过令牌获取" + res->user.name + "用户信息";
           // The explicit std::string keeps both returns of the lambda the same type, which its
           // deduced return type needs.
           return std::string("通过令牌获取用户信息");
         }));

  // /v2/user: login and logout
  t.Post("/v2/user/login", "LoginHandler", Login,
         Audit("登录", [](const LoginRequest& r) { return r.username + "登录"; }));
  // The request's user id serves this text alone; Logout itself works from the tokens.
  t.Post("/v2/user/logout", "LogoutHandler", Logout,
         Audit("登出", [](const Ctx& ctx, const LogoutRequest& r, const auto&) { return "登出用户" + UserNames(ctx, {r.user_id}); }));
  t.Post("/v2/user/logout-users", "LogoutUsersHandler", LogoutUsers,
         Audit("下线用户", [](const Ctx& ctx, const LogoutUsersRequest& r, const auto&) {
           // All the ids go into one lookup, and the brackets mark where the list of names starts
           // and ends.
           return "下线[" + UserNames(ctx, r.user_ids) + "]";
         }));
  t.Post("/v2/user/logout-same-device-type-on-active", "LogoutSameDeviceTypeOnActiveHandler", LogoutSameDeviceTypeOnActive,
         Audit("下线设备", [](const Ctx& ctx, const LogoutSameDeviceTypeOnActiveRequest& r,
                              const Result<LogoutSameDeviceTypeOnActiveResponse>& res) {
           // The result is tested before the list, which may be null in a successful answer. Two
           // devices A and B read "A,B"; an error or a null list leaves the part after the colon
           // empty.
           std::string devices = res && res->device_names ? boost::algorithm::join(*res->device_names, ",") : "";
           return UserNames(ctx, {r.user_id}) + "下线设备:" + devices;
         }));
}

}  // namespace ubff::sso
