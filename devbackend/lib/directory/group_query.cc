/*
 * Decides whether a group passes a list filter and puts the passing groups in order. PassesFilter
 * settles exclusions first, then feeds one check per filter field to a tally that combines them by
 * the requested and/or. SortGroups hands Compare to the shared sorting helper.
 */
#include "devbackend/lib/directory/group_query.h"

#include "devbackend/lib/directory/query_support.h"
#include "devbackend/lib/directory/text_match.h"

namespace ubff::devbackend {
namespace {

namespace pb = qix::svc::user;

// Times compare by whole seconds, so groups changed within the same second tie. An unknown field
// also yields 0 and thus has no influence on the order.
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
  // Returns before the tally starts, so a match on another field cannot bring an excluded group
  // back under `Or`.
  if (Has(f.exclude_ids(), g.id())) return false;
  FilterTally tally;
  tally.Check(f.ids_size() > 0, [&] { return Has(f.ids(), g.id()); });
  tally.Check(!f.name_fuzzily().empty(), [&] { return ContainsIgnoringCase(g.name(), f.name_fuzzily()); });
  tally.Check(!f.name_contains().empty(), [&] { return ContainsIgnoringCase(g.name(), f.name_contains()); });
  tally.Check(!f.display_name_fuzzily().empty(),
        [&] { return ContainsIgnoringCase(g.display_name(), f.display_name_fuzzily()); });
  tally.Check(f.group_types_size() > 0, [&] { return Has(f.group_types(), static_cast<int>(g.group_type())); });
  // Presence is tested and not the value, so a filter explicitly set to false selects the groups
  // that are not disabled.
  tally.Check(f.has_is_disabled(), [&] { return g.is_disabled() == f.is_disabled().value(); });
  tally.Check(f.has_is_not_editable(), [&] { return g.is_not_editable() == f.is_not_editable().value(); });
  tally.Check(!f.ds_id().empty(), [&] { return g.ds_id() == f.ds_id(); });
  tally.Check(!f.ds_name_fuzzily().empty(), [&] { return ContainsIgnoringCase(g.ds_name(), f.ds_name_fuzzily()); });
  tally.Check(!f.user_pool_id().empty(), [&] { return g.user_pool_id() == f.user_pool_id(); });
  tally.Check(!f.create_by().empty(), [&] { return g.create_by() == f.create_by(); });
  return tally.Passes(and_or);
}

void SortGroups(std::vector<const GroupRecord*>& groups,
                const google::protobuf::RepeatedPtrField<pb::GroupOrderBy>& orders) {
  SortByOrders(groups, orders,
               [](const GroupRecord& a, const GroupRecord& b, auto field) { return Compare(a.group, b.group, field); });
}

}  // namespace ubff::devbackend
