// The security-settings administration routes.
#pragma once

#include "app/handler.h"

namespace ubff::settings {

void RegisterRoutes(app::RouteTable& t);

}  // namespace ubff::settings
