// The single-sign-on family's routes: the gateway's checks, login and logout, tokens, OAuth and CAS.
#pragma once

#include "app/handler.h"

namespace ubff::sso {

void RegisterRoutes(app::RouteTable& t);

}  // namespace ubff::sso
