// RegisterHandlers: the global middlewares, then each route family registers its own routes.
#include "app/handler.h"
#include "app/interceptor.h"
#include "bulk/routes.h"
#include "datasources/routes.h"
#include "devices/routes.h"
#include "groups/routes.h"
#include "http/middlewares.h"
#include "membership/routes.h"
#include "settings/routes.h"
#include "sso/routes.h"
#include "users/routes.h"

namespace ubff::app {

// Builds the table with the two middlewares that do not depend on a route family. The response
// fields to remove go into a set, so duplicates in the configuration collapse.
RouteTable NewRouteTable(http::Router& router, const ServiceContext& svc) {
  const auto& c = svc.Config;
  InterceptorSettings interceptor{
      c.SkipCheckHeaderRoutes, c.RenameBodyField,
      std::set<std::string>(c.RemoveResponseFieldIfOpenApi.begin(), c.RemoveResponseFieldIfOpenApi.end())};
  return RouteTable(router, svc, {GlobalInterceptor(std::move(interceptor)), http::ContextMiddleware});
}

void RegisterHandlers(http::Router& router, const ServiceContext& svc) {
  // The same table is passed to each family in turn, so they share its router, service context and
  // middlewares. A family has no routes until it is called here.
  RouteTable t = NewRouteTable(router, svc);
  sso::RegisterRoutes(t);
  users::RegisterRoutes(t);
  membership::RegisterRoutes(t);
  groups::RegisterRoutes(t);
  settings::RegisterRoutes(t);
  devices::RegisterRoutes(t);
  datasources::RegisterRoutes(t);
  bulk::RegisterRoutes(t);
}

}  // namespace ubff::app
