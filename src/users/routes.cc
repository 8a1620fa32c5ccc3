// The user-directory family's route table, one line per route with its audit texts.
#include "users/routes.h"

namespace ubff::users {

void RegisterRoutes(app::RouteTable& t) {
  // /v2/user/user: credentials and account settings

  // /v2/user/user: creation

  // /v2/user/user: queries

  // /v2/user/user: maintenance
  (void)t;
}

}  // namespace ubff::users
