#include "devbackend/lib/directory/group_query.h"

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

int Compare(const pb::Group& a, const pb::Group& b, pb::GroupOrderField field) {
  switch (field) {
    case pb::GroupName:
      return Order(a.name(), b.name());
    case pb::GroupIsNotEditable:
      return Order(a.is_not_editable(), b.is_not_editable());
    case pb::GroupCreateTime:
      return Order(a.create_time().seconds(), b.create_time().seconds());
    case pb::GroupUpdateTime:
      return Order(a.update_time().seconds(), b.update_time().seconds());
    default:
      return 0;
  }
}

}  // namespace

bool PassesFilter(const pb::Group& g, const pb::GroupQueryFilter& f, pb::AndOr and_or) {
  if (Has(f.exclude_ids(), g.id())) return false;
  int set = 0;
  int matched = 0;
  const auto check = [&](bool is_set, auto&& matches) {
    if (!is_set) return;
    ++set;
    if (matches()) ++matched;
  };
  check(f.ids_size() > 0, [&] { return Has(f.ids(), g.id()); });
  check(!f.name_fuzzily().empty(), [&] { return ContainsIgnoringCase(g.name(), f.name_fuzzily()); });
  check(!f.name_contains().empty(), [&] { return ContainsIgnoringCase(g.name(), f.name_contains()); });
  check(!f.display_name_fuzzily().empty(),
        [&] { return ContainsIgnoringCase(g.display_name(), f.display_name_fuzzily()); });
  check(f.group_types_size() > 0, [&] { return Has(f.group_types(), static_cast<int>(g.group_type())); });
  check(f.has_is_disabled(), [&] { return g.is_disabled() == f.is_disabled().value(); });
  check(f.has_is_not_editable(), [&] { return g.is_not_editable() == f.is_not_editable().value(); });
  check(!f.ds_id().empty(), [&] { return g.ds_id() == f.ds_id(); });
  check(!f.ds_name_fuzzily().empty(), [&] { return ContainsIgnoringCase(g.ds_name(), f.ds_name_fuzzily()); });
  check(!f.user_pool_id().empty(), [&] { return g.user_pool_id() == f.user_pool_id(); });
  check(!f.create_by().empty(), [&] { return g.create_by() == f.create_by(); });
  if (set == 0) return true;
  return and_or == pb::Or ? matched > 0 : matched == set;
}

void SortGroups(std::vector<const GroupRecord*>& groups,
                const google::protobuf::RepeatedPtrField<pb::GroupOrderBy>& orders) {
  if (orders.empty()) return;
  std::stable_sort(groups.begin(), groups.end(), [&](const GroupRecord* a, const GroupRecord* b) {
    for (const auto& order : orders) {
      const int c = Compare(a->group, b->group, order.field());
      if (c != 0) return order.desc() ? c > 0 : c < 0;
    }
    return false;
  });
}

}  // namespace devbackend
