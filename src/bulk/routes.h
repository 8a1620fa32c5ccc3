// The import and export routes, with the task-status routes and the file transfer routes.
#pragma once

#include "app/handler.h"

namespace ubff::bulk {

void RegisterRoutes(app::RouteTable& t);

}  // namespace ubff::bulk
