// The user-directory family's route table.
#pragma once

#include "app/handler.h"

namespace ubff::users {

void RegisterRoutes(app::RouteTable& t);

}  // namespace ubff::users
