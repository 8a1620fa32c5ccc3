/*
 * Decides which users a list query returns and in what order. GetUsersByCondition runs
 * PassesFilter over the stored users and gives those that pass to SortUsers. Neither takes a lock,
 * so the caller must hold the state's mutex across both.
 */
#include "devbackend/lib/directory/user_query.h"

#include "devbackend/lib/directory/query_support.h"
#include "devbackend/lib/directory/text_match.h"

namespace ubff::devbackend {
namespace {

namespace pb = qix::svc::user;

// -1, 0 or 1 as `a` sorts before, with or after `b` by one ordering.
int Compare(const pb::User& a, const pb::User& b, pb::UserOrderField field) {
  switch (field) {
    case pb::UserName:
      return Order(a.name(), b.name());
    case pb::UserCreateTime:
      // Only whole seconds count: two users created within the same second tie, and the next
      // ordering or the id decides.
      return Order(a.create_time().seconds(), b.create_time().seconds());
    case pb::UserUpdateTime:
      return Order(a.update_time().seconds(), b.update_time().seconds());
    default:
      // An ordering not handled here makes all users equal, so it has no effect instead of failing
      // the query.
      return 0;
  }
}

}  // namespace

bool PassesFilter(const pb::User& u, const pb::UserQueryFilter& f, pb::AndOr and_or) {
  // Stands before the tally so that a match on another field cannot bring an excluded user back
  // under `Or`.
  if (Has(f.exclude_ids(), u.id())) return false;
  FilterTally tally;
  // Each Check gets whether the field is set and the test for it; an empty string or list means
  // not set. With name_contains "an" and statuses {Active}, a disabled user "Dana" passes under
  // `Or` but not under `And`.
  tally.Check(!f.id().empty(), [&] { return u.id() == f.id(); });
  tally.Check(!f.outer_id().empty(), [&] { return Has(u.ext().outer_ids(), f.outer_id()); });
  tally.Check(!f.name_fuzzily().empty(), [&] { return ContainsIgnoringCase(u.name(), f.name_fuzzily()); });
  tally.Check(!f.name_contains().empty(), [&] { return ContainsIgnoringCase(u.name(), f.name_contains()); });
  tally.Check(f.names_size() > 0, [&] { return Has(f.names(), u.name()); });
  tally.Check(!f.display_name_fuzzily().empty(),
        [&] { return ContainsIgnoringCase(u.display_name(), f.display_name_fuzzily()); });
  tally.Check(!f.phone_fuzzily().empty(), [&] { return ContainsIgnoringCase(u.phone(), f.phone_fuzzily()); });
  tally.Check(f.phones_size() > 0, [&] { return Has(f.phones(), u.phone()); });
  tally.Check(!f.email_fuzzily().empty(), [&] { return ContainsIgnoringCase(u.email(), f.email_fuzzily()); });
  tally.Check(f.emails_size() > 0, [&] { return Has(f.emails(), u.email()); });
  // Protobuf stores repeated enums as plain ints, hence the cast before comparing.
  tally.Check(f.statuses_size() > 0, [&] { return Has(f.statuses(), static_cast<int>(u.status())); });
  tally.Check(!f.ds_id().empty(), [&] { return u.ext().ds_id() == f.ds_id(); });
  tally.Check(!f.user_pool_id().empty(), [&] { return u.user_pool_id() == f.user_pool_id(); });
  tally.Check(!f.source().empty(), [&] { return u.ext().source() == f.source(); });
  tally.Check(!f.create_by().empty(), [&] { return u.create_by() == f.create_by(); });
  return tally.Passes(and_or);
}

void SortUsers(std::vector<const UserRecord*>& users,
               const google::protobuf::RepeatedPtrField<pb::UserOrderBy>& orders) {
  // Only the pointers are reordered; the records stay where they are in the table.
  SortByOrders(users, orders,
               [](const UserRecord& a, const UserRecord& b, auto field) { return Compare(a.user, b.user, field); });
}

}  // namespace ubff::devbackend
