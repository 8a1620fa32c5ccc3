// The route table: every route the service answers, one line each, in registration order.
#include <boost/algorithm/string/join.hpp>

#include "app/handler.h"
#include "sso/authentication.h"
#include "sso/cas.h"
#include "sso/login.h"
#include "sso/login_interceptor.h"
#include "sso/oauth.h"
#include "sso/tokens.h"
#include "users/lookup.h"

namespace app {
namespace {

using users::UserNames;

// The user an operation found on its way (a token's or a code's owner).
std::string FoundUserNames(const Ctx& ctx) { return UserNames(ctx, {ctx.audit_user_id}); }

}  // namespace

RouteTable NewRouteTable(http::Router& router, const ServiceContext& svc) {
  const Config& c = svc.Config;
  http::InterceptorSettings interceptor{
      c.SkipCheckHeaderRoutes, c.RenameBodyField,
      std::set<std::string>(c.RemoveResponseFieldIfOpenApi.begin(), c.RemoveResponseFieldIfOpenApi.end())};
  return RouteTable(router, svc, {http::GlobalInterceptor(std::move(interceptor)), http::ContextMiddleware});
}

void RegisterHandlers(http::Router& router, const ServiceContext& svc) {
  RouteTable t = NewRouteTable(router, svc);
  using namespace sso;

  // /v2/user: the gateway's routes
  t.Get("/v2/user/authentication", "AuthenticationHandler", Authentication);
  t.Get("/v2/user/login-interceptor", "LoginInterceptorHandler", LoginInterceptor);

  // /v2/user/sso/oauth
  t.Get("/v2/user/sso/oauth/authorize", "AuthorizeHandler", OAuthAuthorize,
        Audit("OAuth单点登录授权", [](const Ctx& ctx, const OAuthAuthorizeRequest& r, const auto&) {
          return "OAuth请求授权" + UserNames(ctx, {r.UserId});
        }));
  t.Get("/v2/user/sso/oauth/get-authorize-code", "GetAuthorizeCodeHandler", GetAuthorizeCode,
        Audit("OAuth单点登录获取授权码", [](const Ctx& ctx, const OAuthAuthorizeRequest& r, const auto&) {
          return "OAuth请求获取授权码" + UserNames(ctx, {r.UserId});
        }));
  t.Post("/v2/user/sso/oauth/get-token", "GetTokenByCodeHandler", GetTokenByCode,
         Audit("OAuth通过授权码获取令牌", [](const Ctx& ctx, const auto&, const auto&) {
           return "OAuth通过授权码获取" + FoundUserNames(ctx) + "登录令牌";
         }));

  // /v2/user/sso/cas
  t.Get("/v2/user/sso/cas/authorize", "AuthorizeHandler", CASAuthorize,
        Audit("CAS单点登录授权", [](const Ctx& ctx, const CASAuthorizeRequest& r, const auto&) {
          return "CAS请求授权" + UserNames(ctx, {r.UserId});
        }));
  t.Post("/v2/user/sso/cas/get-service-ticket-by-tgt", "GetServiceTicketByTGTHandler", GetServiceTicketByTGT,
         Audit("CAS通过票据获取令牌", "CAS通过票据获取令牌"));
  t.Post("/v2/user/sso/cas/verify-ticket", "VerifyTicketHandler", VerifyTicket);

  // /v2/user/sso
  t.Post("/v2/user/sso/logout-by-token", "LogoutByTokenHandler", LogoutByToken,
         Audit("登出", [](const Ctx& ctx, const auto&, const auto&) { return "登出用户" + FoundUserNames(ctx); }));
  t.Get("/v2/user/sso/is-login", "IsLoginHandler", IsLogin);

  // /v2/user/token
  t.Post("/v2/user/token/verify-token", "VerifyTokenHandler", VerifyToken, Audit("验证令牌", "验证令牌"));
  t.Post("/v2/user/token/refresh-token", "RefreshTokenHandler", RefreshToken,
         Audit("刷新令牌", [](const Ctx& ctx, const auto&, const auto&) { return "刷新" + FoundUserNames(ctx) + "登录令牌"; }));
  t.Post("/v2/user/token/revoke-token", "RevokeTokenHandler", RevokeToken,
         Audit("撤销令牌", [](const Ctx& ctx, const auto&, const auto&) { return "撤销" + FoundUserNames(ctx) + "登录令牌"; }));
  t.Post("/v2/user/token/get-user-by-token", "GetUserByTokenHandler", GetUserByToken,
         Audit("获取用户信息", [](const GetUserByTokenRequest&, const Result<GetUserByTokenResponse>& res) {
           if (res && !res->User.name.empty()) return "通过令牌获取" + res->User.name + "用户信息";
           return std::string("通过令牌获取用户信息");
         }));

  // /v2/user: login and logout
  t.Post("/v2/user/login", "LoginHandler", Login,
         Audit("登录", [](const LoginRequest& r) { return r.Username + "登录"; }));
  t.Post("/v2/user/logout", "LogoutHandler", Logout,
         Audit("登出", [](const Ctx& ctx, const LogoutRequest& r, const auto&) { return "登出用户" + UserNames(ctx, {r.UserId}); }));
  t.Post("/v2/user/logout-users", "LogoutUsersHandler", LogoutUsers,
         Audit("下线用户", [](const Ctx& ctx, const LogoutUsersRequest& r, const auto&) {
           return "下线[" + UserNames(ctx, r.UserIds) + "]";
         }));
  t.Post("/v2/user/logout-same-device-type-on-active", "LogoutSameDeviceTypeOnActiveHandler", LogoutSameDeviceTypeOnActive,
         Audit("下线设备", [](const Ctx& ctx, const LogoutSameDeviceTypeOnActiveRequest& r,
                              const Result<LogoutSameDeviceTypeOnActiveResponse>& res) {
           std::string devices = res && res->DeviceNames ? boost::algorithm::join(*res->DeviceNames, ",") : "";
           return UserNames(ctx, {r.UserId}) + "下线设备:" + devices;
         }));
}

}  // namespace app
