// The device-binding routes.
#pragma once

#include "app/handler.h"

namespace ubff::devices {

void RegisterRoutes(app::RouteTable& t);

}  // namespace ubff::devices
