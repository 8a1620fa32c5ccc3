// Group list queries: the filter fields of GroupQueryFilter and the orderings.
#pragma once

#include <vector>

#include "devbackend/lib/directory/group_table.h"
#include "qix/svc/user/common.pb.h"

namespace ubff::devbackend {

// Whether the group passes the filter: with `And` every set field must match, with `Or` one of
// them; `exclude_ids` excludes in either case; no set field passes every group. The *_fuzzily
// and name_contains fields match substrings (ASCII letters without regard to case).
bool PassesFilter(const qix::svc::user::Group& group, const qix::svc::user::GroupQueryFilter& filter,
                  qix::svc::user::AndOr and_or);

// Orders groups (given in id order) by the orderings in turn; ties keep id order.
void SortGroups(std::vector<const GroupRecord*>& groups,
                const google::protobuf::RepeatedPtrField<qix::svc::user::GroupOrderBy>& orders);

}  // namespace ubff::devbackend
