// Conversions between the HTTP group and the group service's message. Pure: no calls.
#pragma once

#include "base/result.h"
#include "groups/types.h"
#include "qix/svc/user/group.pb.h"

namespace ubff::groups {

// Field by field; a time of 0 is sent absent. Fails (ParamsWrong) only on a rule it refuses.
Result<qix::svc::user::Group> Group2PbGroup(const Group& group);
// An absent time becomes 0. Fails (ParamsWrong) only on a rule nested too deeply.
Result<Group> PbGroup2Group(const qix::svc::user::Group& group);

}  // namespace ubff::groups
