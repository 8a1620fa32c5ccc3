// The organization-membership family's route table.
#pragma once

#include "app/handler.h"

namespace ubff::membership {

void RegisterRoutes(app::RouteTable& t);

}  // namespace ubff::membership
