// The bulk routes: file transfer, import and export, and the status of their tasks.
#pragma once

#include "app/handler.h"

namespace ubff::bulk {

void RegisterRoutes(app::RouteTable& t);

}  // namespace ubff::bulk
