// The route table: every route the service answers, one line each, in registration order.
#include "app/handler.h"
#include "sso/login_interceptor.h"

namespace app {

RouteTable NewRouteTable(http::Router& router, const ServiceContext& svc) {
  const Config& c = svc.Config;
  http::InterceptorSettings interceptor{
      c.SkipCheckHeaderRoutes, c.RenameBodyField,
      std::set<std::string>(c.RemoveResponseFieldIfOpenApi.begin(), c.RemoveResponseFieldIfOpenApi.end())};
  return RouteTable(router, svc, {http::GlobalInterceptor(std::move(interceptor)), http::ContextMiddleware});
}

void RegisterHandlers(http::Router& router, const ServiceContext& svc) {
  RouteTable t = NewRouteTable(router, svc);

  // /v2/user: the gateway's routes
  t.Get("/v2/user/login-interceptor", "LoginInterceptorHandler", sso::LoginInterceptor);
}

}  // namespace app
