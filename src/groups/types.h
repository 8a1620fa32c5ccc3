// The group records of the HTTP answers and requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json/value.hpp>

#include "http/record.h"

namespace ubff::groups {

// A static group (group_type 0) lists its members; a dynamic one (1) has the users its rule
// matches.
struct Group {
  // Assigned by the service in practice: the other requests name a group by this id, not by its
  // name.
  std::string id;
  std::string user_pool_id;
  std::string name;  // unique
  std::string display_name;
  std::string description;
  int32_t group_type = 0;  // qix::svc::user::GroupType
  boost::json::value rule;  // the rule tree (groups/rule.h); null when there is none
  // Changed through DisableOrActiveGroups; UpdateGroup has no member for it.
  bool is_disabled = false;
  bool is_not_editable = false;
  std::string ds_id;
  std::string ds_name;
  // 0 stands for no time, here and in update_time, since the message can leave a time out and this
  // record cannot.
  int64_t create_time = 0;
  // CreateGroup fills this from the operator when it is empty and keeps only a decimal id.
  std::string create_by;
  int64_t update_time = 0;
  std::string update_by;
};
// The pointer only selects the overload for the type and is not read.
constexpr auto Fields(const Group*) {
  using G = Group;
  // group_type is the one optional member here without OmitEmpty: its 0 is a real answer, a static
  // group, and must not vanish like an empty text.
  return std::tuple{rec::Json("id", &G::id).Optional().OmitEmpty(),
                    rec::Json("user_pool_id", &G::user_pool_id).Optional().OmitEmpty(),
                    rec::Json("name", &G::name).OmitEmpty(),
                    rec::Json("display_name", &G::display_name).Optional().OmitEmpty(),
                    rec::Json("description", &G::description).Optional().OmitEmpty(),
                    rec::Json("group_type", &G::group_type).Optional(),
                    rec::Json("rule", &G::rule).Optional().OmitEmpty(),
                    rec::Json("is_disabled", &G::is_disabled).Optional().OmitEmpty(),
                    rec::Json("is_not_editable", &G::is_not_editable).Optional().OmitEmpty(),
                    rec::Json("ds_id", &G::ds_id).Optional().OmitEmpty(),
                    rec::Json("ds_name", &G::ds_name).Optional().OmitEmpty(),
                    rec::Json("create_time", &G::create_time).Optional().OmitEmpty(),
                    rec::Json("create_by", &G::create_by).Optional().OmitEmpty(),
                    rec::Json("update_time", &G::update_time).Optional().OmitEmpty(),
                    rec::Json("update_by", &G::update_by).Optional().OmitEmpty()};
}

// The changes of an update: an absent member is no change.
struct UpdateGroup {
  // Absent leaves the stored text alone, while "" replaces it with an empty one. The same holds
  // for the other two texts.
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  // A rule such as {} counts as no change too, because it reads as no rule; {"and": []} does
  // replace the stored one.
  boost::json::value rule;  // null: no change
  std::optional<std::string> ds_name;
};
constexpr auto Fields(const UpdateGroup*) {
  using U = UpdateGroup;
  // No member has OmitEmpty, as an empty text carries meaning here.
  return std::tuple{rec::Json("display_name", &U::display_name).Optional(),
                    rec::Json("description", &U::description).Optional(),
                    rec::Json("rule", &U::rule).Optional(), rec::Json("ds_name", &U::ds_name).Optional()};
}

// The *_fuzzily keys match substrings.
struct GroupQueryFilter {
  // At most one id can be asked for, although the service's filter takes a list; empty means no
  // filter by id.
  std::string id;
  std::string name_fuzzily;
  std::string display_name_fuzzily;
  // An empty list sends no types, so it does not narrow the query.
  std::vector<int32_t> group_types;  // qix::svc::user::GroupType
  // Absent and false differ: absent does not filter, false asks for groups that are not disabled.
  // is_not_editable works the same way.
  std::optional<bool> is_disabled;
  std::optional<bool> is_not_editable;
  std::string ds_id;
  std::string ds_name_fuzzily;
  // A text that is not a decimal id gives an empty result without a call to the service.
  std::string create_by;
};
constexpr auto Fields(const GroupQueryFilter*) {
  using F = GroupQueryFilter;
  // Every member may be absent, so {} is accepted and means the same as no filter at all.
  return std::tuple{rec::Json("id", &F::id).Optional(), rec::Json("name_fuzzily", &F::name_fuzzily).Optional(),
                    rec::Json("display_name_fuzzily", &F::display_name_fuzzily).Optional(),
                    rec::Json("group_types", &F::group_types).Optional(),
                    rec::Json("is_disabled", &F::is_disabled).Optional(),
                    rec::Json("is_not_editable", &F::is_not_editable).Optional(),
                    rec::Json("ds_id", &F::ds_id).Optional(), rec::Json("ds_name_fuzzily", &F::ds_name_fuzzily).Optional(),
                    rec::Json("create_by", &F::create_by).Optional()};
}

}  // namespace ubff::groups
