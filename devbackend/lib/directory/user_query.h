// User list queries: the filter fields of UserQueryFilter and the orderings.
#pragma once

#include <vector>

#include "devbackend/lib/directory/user_table.h"
#include "qix/svc/user/common.pb.h"

namespace ubff::devbackend {

// Whether the user passes the filter. With `And` every set field must match, with `Or` one of
// them; `exclude_ids` excludes in either case; a filter without set fields passes every user.
// The *_fuzzily and name_contains fields match substrings (ASCII letters without regard to case),
// the others exactly.
bool PassesFilter(const qix::svc::user::User& user, const qix::svc::user::UserQueryFilter& filter,
                  qix::svc::user::AndOr and_or);

// Orders users (given in id order) by the orderings in turn; ties keep id order.
void SortUsers(std::vector<const UserRecord*>& users,
               const google::protobuf::RepeatedPtrField<qix::svc::user::UserOrderBy>& orders);

}  // namespace ubff::devbackend
