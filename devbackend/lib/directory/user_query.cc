#include "devbackend/lib/directory/user_query.h"

#include <algorithm>

#include "devbackend/lib/directory/text_match.h"

namespace devbackend {
namespace {

namespace pb = qix::svc::user;

template <class List, class T>
bool Has(const List& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

template <class T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// -1, 0 or 1 as `a` sorts before, with or after `b` by one ordering.
int Compare(const pb::User& a, const pb::User& b, pb::UserOrderField field) {
  switch (field) {
    case pb::UserName:
      return Order(a.name(), b.name());
    case pb::UserCreateTime:
      return Order(a.create_time().seconds(), b.create_time().seconds());
    case pb::UserUpdateTime:
      return Order(a.update_time().seconds(), b.update_time().seconds());
    default:
      return 0;
  }
}

}  // namespace

bool PassesFilter(const pb::User& u, const pb::UserQueryFilter& f, pb::AndOr and_or) {
  if (Has(f.exclude_ids(), u.id())) return false;
  int set = 0;
  int matched = 0;
  const auto check = [&](bool is_set, auto&& matches) {
    if (!is_set) return;
    ++set;
    if (matches()) ++matched;
  };
  check(!f.id().empty(), [&] { return u.id() == f.id(); });
  check(!f.outer_id().empty(), [&] { return Has(u.ext().outer_ids(), f.outer_id()); });
  check(!f.name_fuzzily().empty(), [&] { return ContainsIgnoringCase(u.name(), f.name_fuzzily()); });
  check(!f.name_contains().empty(), [&] { return ContainsIgnoringCase(u.name(), f.name_contains()); });
  check(f.names_size() > 0, [&] { return Has(f.names(), u.name()); });
  check(!f.display_name_fuzzily().empty(),
        [&] { return ContainsIgnoringCase(u.display_name(), f.display_name_fuzzily()); });
  check(!f.phone_fuzzily().empty(), [&] { return ContainsIgnoringCase(u.phone(), f.phone_fuzzily()); });
  check(f.phones_size() > 0, [&] { return Has(f.phones(), u.phone()); });
  check(!f.email_fuzzily().empty(), [&] { return ContainsIgnoringCase(u.email(), f.email_fuzzily()); });
  check(f.emails_size() > 0, [&] { return Has(f.emails(), u.email()); });
  check(f.statuses_size() > 0, [&] { return Has(f.statuses(), static_cast<int>(u.status())); });
  check(!f.ds_id().empty(), [&] { return u.ext().ds_id() == f.ds_id(); });
  check(!f.user_pool_id().empty(), [&] { return u.user_pool_id() == f.user_pool_id(); });
  check(!f.source().empty(), [&] { return u.ext().source() == f.source(); });
  check(!f.create_by().empty(), [&] { return u.create_by() == f.create_by(); });
  if (set == 0) return true;
  return and_or == pb::Or ? matched > 0 : matched == set;
}

void SortUsers(std::vector<const UserRecord*>& users,
               const google::protobuf::RepeatedPtrField<pb::UserOrderBy>& orders) {
  if (orders.empty()) return;
  std::stable_sort(users.begin(), users.end(), [&](const UserRecord* a, const UserRecord* b) {
    for (const auto& order : orders) {
      const int c = Compare(a->user, b->user, order.field());
      if (c != 0) return order.desc() ? c > 0 : c < 0;
    }
    return false;
  });
}

}  // namespace devbackend
