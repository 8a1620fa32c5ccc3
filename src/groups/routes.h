// The group family's route table.
#pragma once

#include "app/handler.h"

namespace ubff::groups {

void RegisterRoutes(app::RouteTable& t);

}  // namespace ubff::groups
