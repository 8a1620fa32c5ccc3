// The data-source routes.
#pragma once

#include "app/handler.h"

namespace ubff::datasources {

void RegisterRoutes(app::RouteTable& t);

}  // namespace ubff::datasources
