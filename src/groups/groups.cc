/*
 * Each handler turns an HTTP request into a group service message, sends it through
 * ctx.svc.GroupRpc and turns the reply into the HTTP answer. Conversions that can fail run before
 * the call, so a refused rule or paging never reaches the service. An error from the call is
 * handed back as it came, while a group or rule that fails to convert is logged first. Handlers
 * that give back one group share Answer for the last step. Nothing is kept between requests.
 */
#include "groups/groups.h"

#include <memory>
#include <string_view>
#include <utility>

#include <google/protobuf/message.h>

#include "app/field_mask.h"
#include "app/service_context.h"
#include "groups/convert.h"
#include "groups/rule.h"
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/group.pb.h"
#include "shared/operator_id.h"

namespace ubff::groups {
namespace {

namespace pb = qix::svc::user;
using pb::GroupService;

// The group a backend answered with, if any; `op` names the operation in the log.
Result<GroupResponse> Answer(const app::Ctx& ctx, std::string_view op, const pb::Group* group) {
  // A null group is a success with an empty response, not an error. Callers pass null when the
  // reply has no group, so success alone does not prove that a group came back.
  GroupResponse out;
  if (!group) return out;
  auto converted = PbGroup2Group(*group);
  if (!converted) {
    ctx.log.Errorf("{} failed, error: {}", op, converted.error().Verbose());
    return Fail(converted.error());
  }
  out.group = std::move(*converted);
  return out;
}

}  // namespace

Result<GroupResponse> CreateGroup(const app::Ctx& ctx, const CreateGroupRequest& req) {
  Group group = req.group;
  // The fallback must come before the id check below. An empty creator with operator "42" gives
  // "42", but a creator "bob" does not fall back to the operator: it is checked as it stands and
  // ends up empty.
  if (group.create_by.empty()) group.create_by = req.oper_id;
  group.create_by = shared::OperatorIdOrEmpty(group.create_by);
  auto converted = Group2PbGroup(group);
  if (!converted) {
    ctx.log.Errorf("CreateGroup failed, error: {}", converted.error().Verbose());
    return Fail(converted.error());
  }
  pb::CreateGroupRequest call;
  *call.mutable_group() = std::move(*converted);
  auto resp = ctx.svc.GroupRpc->Call(ctx.call, &GroupService::Stub::async::CreateGroup, call);
  if (!resp) return Fail(resp.error());
  // The pointer refers into resp, which outlives the call; Answer copies what it needs into its
  // own Group.
  return Answer(ctx, "CreateGroup", resp->has_group() ? &resp->group() : nullptr);
}

// The id goes out as given, even when empty; judging it is left to the service.
Result<GroupResponse> DeleteGroup(const app::Ctx& ctx, const DeleteGroupRequest& req) {
  pb::DeleteGroupRequest call;
  call.set_id(req.id);
  call.set_delete_by(shared::OperatorIdOrEmpty(req.oper_id));
  auto resp = ctx.svc.GroupRpc->Call(ctx.call, &GroupService::Stub::async::DeleteGroup, call);
  if (!resp) return Fail(resp.error());
  return Answer(ctx, "DeleteGroup", resp->has_group() ? &resp->group() : nullptr);
}

Result<GroupResponse> GetGroupById(const app::Ctx& ctx, const GetGroupByIdRequest& req) {
  pb::GetGroupRequest call;
  call.set_id(req.id);
  auto resp = ctx.svc.GroupRpc->Call(ctx.call, &GroupService::Stub::async::GetGroup, call);
  if (!resp) return Fail(resp.error());
  return Answer(ctx, "GetGroupById", resp->has_group() ? &resp->group() : nullptr);
}

Result<GetDynamicGroupRuleIndexesResponse> GetDynamicGroupRuleIndexes(const app::Ctx& ctx, const app::NoRequest&) {
  auto resp = ctx.svc.GroupRpc->Call(ctx.call, &GroupService::Stub::async::GetDynamicGroupRuleIndexes,
                                     pb::GetDynamicGroupRuleIndexesRequest{});
  if (!resp) return Fail(resp.error());
  GetDynamicGroupRuleIndexesResponse out;
  // The three parts are joined with dots, so database "d", table "t" and column "c" become the key
  // "d.t.c". If two indexes give the same key, the later one wins.
  for (const auto& index : resp->rule_indexes())
    out.rule_indexes.insert_or_assign(index.database() + "." + index.table() + "." + index.column(), index.column_type());
  return out;
}

Result<GetGroupsByConditionResponse> GetGroupsByCondition(const app::Ctx& ctx, const GetGroupsByConditionRequest& req) {
  // An absent filter becomes a default one, so the code below has a single path: empty texts, no
  // group types and both flags unset.
  const GroupQueryFilter filter = req.filter.value_or(GroupQueryFilter{});
  // Creators are recorded as decimal ids only: another creator has made no group.
  if (!filter.create_by.empty() && !shared::IsBase10Int64(filter.create_by)) return GetGroupsByConditionResponse{};
  // Paging is checked after the creator shortcut, so a request with a non-decimal creator gets the
  // empty answer even if its paging would be refused.
  auto paging = app::ToPagingConfig(req.paging);
  if (!paging) return Fail(paging.error());
  pb::GetGroupsByConditionRequest call;
  pb::GroupQueryFilter& f = *call.mutable_filter();
  // The message takes a list of ids, so an empty id must not be added: it would make a list of one
  // empty entry instead of no id filter.
  if (!filter.id.empty()) f.add_ids(filter.id);
  f.set_name_fuzzily(filter.name_fuzzily);
  f.set_display_name_fuzzily(filter.display_name_fuzzily);
  for (int32_t t : filter.group_types) f.add_group_types(static_cast<pb::GroupType>(t));
  // The two flags have three states. Absent leaves the wrapper unset, while an explicit false is
  // sent as a wrapper holding false; testing the value instead of the optional would lose that
  // difference.
  if (filter.is_disabled) f.mutable_is_disabled()->set_value(*filter.is_disabled);
  if (filter.is_not_editable) f.mutable_is_not_editable()->set_value(*filter.is_not_editable);
  f.set_ds_id(filter.ds_id);
  f.set_ds_name_fuzzily(filter.ds_name_fuzzily);
  f.set_create_by(filter.create_by);
  call.set_and_or(pb::And);
  *call.mutable_paging_config() = std::move(*paging);
  auto resp = ctx.svc.GroupRpc->Call(ctx.call, &GroupService::Stub::async::GetGroupsByCondition, call);
  if (!resp) return Fail(resp.error());
  GetGroupsByConditionResponse out;
  // The total is the service's count and not the size of this page: 57 matches read 10 at a time
  // give 10 groups and a total of 57.
  out.total = resp->total();
  out.groups.reserve(resp->groups_size());
  for (const auto& g : resp->groups()) {
    auto converted = PbGroup2Group(g);
    // One group that cannot be converted fails the whole page; no partial list is returned.
    if (!converted) {
      ctx.log.Errorf("GetGroupsByCondition failed, error: {}", converted.error().Verbose());
      return Fail(converted.error());
    }
    out.groups.push_back(std::move(*converted));
  }
  return out;
}

Result<GroupResponse> UpdateGroup(const app::Ctx& ctx, const UpdateGroupRequest& req) {
  const auto& u = req.updates;
  // Two layers come back: the Result says whether the rule could be read, and the optional inside
  // says whether there is a rule at all.
  auto rule = AstNode2PbAstNode(u.rule);
  if (!rule) {
    ctx.log.Errorf("UpdateGroup failed, error: {}", rule.error().Verbose());
    return Fail(rule.error());
  }
  // Keeps an absent text apart from an empty one: no description gives nullopt, while a
  // description of "" gives a value that holds "".
  auto text = [](const std::optional<std::string>& v) { return v ? std::optional<app::FieldValue>(*v) : std::nullopt; };
  std::optional<app::FieldValue> rule_value;
  // Without a rule rule_value stays unset, which means no change. A rule of {} ends here as no
  // rule, while {"and": []} is a rule and is sent.
  if (*rule) rule_value = std::shared_ptr<const google::protobuf::Message>(std::make_shared<pb::AstNode>(std::move(**rule)));
  const app::FieldUpdates updates{{"display_name", text(u.display_name)},
                                  {"description", text(u.description)},
                                  {"rule", std::move(rule_value)},
                                  {"ds_name", text(u.ds_name)}};
  pb::UpdateGroupRequest call;
  // The helper fills update_group and returns the paths for the mask. The mask is needed because
  // an emptied text and an untouched one look alike in the message itself.
  for (auto& path : app::UpdateFields2FieldMask(updates, *call.mutable_update_group()))
    call.mutable_field_mask()->add_paths(std::move(path));
  call.set_id(req.id);
  call.set_update_by(shared::OperatorIdOrEmpty(req.oper_id));
  auto resp = ctx.svc.GroupRpc->Call(ctx.call, &GroupService::Stub::async::UpdateGroup, call);
  if (!resp) return Fail(resp.error());
  return Answer(ctx, "UpdateGroup", resp->has_group() ? &resp->group() : nullptr);
}

// All ids travel in one call, one item each in the order given, so there is a single outcome for
// the batch. A repeated id gives a repeated item.
Status DisableOrActiveGroups(const app::Ctx& ctx, const DisableOrActiveGroupsRequest& req) {
  pb::BatchUpdateGroupsRequest call;
  for (const auto& id : req.ids) {
    pb::UpdateGroupItem* item = call.add_items();
    item->set_id(id);
    item->mutable_update_group()->set_is_disabled(req.is_disabled);
    // The path is needed above all for re-activation: false is the field's default, so without the
    // mask it could not be told from a field left unset.
    item->mutable_field_mask()->add_paths("is_disabled");
  }
  call.set_update_by(shared::OperatorIdOrEmpty(req.oper_id));
  auto resp = ctx.svc.GroupRpc->Call(ctx.call, &GroupService::Stub::async::BatchUpdateGroups, call);
  if (!resp) return Fail(resp.error());
  return {};
}

}  // namespace ubff::groups
