// Rules of dynamic groups: a user belongs to a dynamic group when the group's rule holds for the
// user's attributes.
//
// Understood keys (a rule names an attribute by its column, or by "database.table.column" as the
// rule indexes list them; database is "user"):
//
//   table user:          id, name, email, phone, display_name, nick_name, country, province,
//                        city, address, trade, create_by, source (ext.source), ds_id (ext.ds_id)
//                        as "string"; gender (0 unknown, 1 male, 2 female), status (0 active,
//                        1 disabled), employ_status (0 pre, 1 in, 2 out of employment) and
//                        create_time (Unix seconds) as "int64"
//   table user_org_rel:  organization_id, "string", one value per organization the user is a
//                        member of (an organization below it does not count)
//
// Operators: on "string" keys Equal, NotEqual, Like, NotLike (Like: the value is a substring, ASCII
// letters without regard to case) with a string_value, and In, NotIn with a list_value of
// string_values; on "int64" keys Equal, NotEqual, Greater, Less, GreaterOrEqual, LessOrEqual with
// an int32_value or int64_value, and In, NotIn with a list_value of those. For a key with several
// values (organization_id) Equal, Like, In and the orderings hold when one value matches, and
// NotEqual, NotLike, NotIn when none does. Nodes: and (all children hold; none at all holds), or
// (one child holds; none at all does not), not (its one child does not hold). A dynamic group
// without a rule has no members.
#pragma once

#include <optional>
#include <vector>

#include "devbackend/lib/directory/fault.h"
#include "qix/svc/user/group.pb.h"
#include "qix/svc/user/user.pb.h"
#include "qix/svc/user/user_org_rel.pb.h"

namespace ubff::devbackend {

// Everything a rule may look at of one user.
struct RuleSubject {
  const qix::svc::user::User& user;
  const std::vector<qix::svc::user::UserOrg>& orgs;
};

// The attributes above, one index each.
std::vector<qix::svc::user::RuleIndex> RuleIndexes();

// Refuses a rule with an unknown key, an operator its key does not take, a value of the wrong kind
// or a node without content.
std::optional<Fault> CheckRule(const qix::svc::user::AstNode& rule);

// Whether a rule that passed CheckRule holds for the subject.
bool RuleHolds(const qix::svc::user::AstNode& rule, const RuleSubject& subject);

}  // namespace ubff::devbackend
