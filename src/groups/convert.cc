/*
 * Converts groups between the program's record and the protobuf message, field by field. The rule
 * tree goes to the converters in groups/rule.h, the one step here that can fail, which is why both
 * directions return a Result.
 */
#include "groups/convert.h"

#include <utility>

#include "groups/rule.h"
#include "shared/timestamps.h"

namespace ubff::groups {

Result<qix::svc::user::Group> Group2PbGroup(const Group& g) {
  qix::svc::user::Group out;
  out.set_id(g.id);
  out.set_user_pool_id(g.user_pool_id);
  out.set_name(g.name);
  out.set_display_name(g.display_name);
  out.set_description(g.description);
  out.set_group_type(static_cast<qix::svc::user::GroupType>(g.group_type));
  // There are two layers to unwrap: a failed conversion fails the whole group, while a successful
  // one may still hold no rule. In that case the message's rule field stays unset.
  auto rule = AstNode2PbAstNode(g.rule);
  if (!rule) return Fail(rule.error());
  if (*rule) *out.mutable_rule() = std::move(**rule);
  out.set_is_disabled(g.is_disabled);
  out.set_is_not_editable(g.is_not_editable);
  out.set_ds_id(g.ds_id);
  out.set_ds_name(g.ds_name);
  shared::SetSeconds(out, &qix::svc::user::Group::mutable_create_time, g.create_time);
  out.set_create_by(g.create_by);
  shared::SetSeconds(out, &qix::svc::user::Group::mutable_update_time, g.update_time);
  out.set_update_by(g.update_by);
  return out;
}

Result<Group> PbGroup2Group(const qix::svc::user::Group& g) {
  Group out;
  out.id = g.id();
  out.user_pool_id = g.user_pool_id();
  out.name = g.name();
  out.display_name = g.display_name();
  out.description = g.description();
  out.group_type = g.group_type();
  // The check matters because rule() on an unset field returns a default node, which would be
  // converted as though the group had a rule.
  if (g.has_rule()) {
    auto rule = PbAstNode2AstNode(g.rule());
    if (!rule) return Fail(rule.error());
    out.rule = std::move(*rule);
  }
  out.is_disabled = g.is_disabled();
  out.is_not_editable = g.is_not_editable();
  out.ds_id = g.ds_id();
  out.ds_name = g.ds_name();
  out.create_time = g.create_time().seconds();
  out.create_by = g.create_by();
  out.update_time = g.update_time().seconds();
  out.update_by = g.update_by();
  return out;
}

}  // namespace ubff::groups
