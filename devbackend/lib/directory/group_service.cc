/*
 * Serves the calls that create, change, delete, look up and list user groups. Both update calls
 * send every change through Changed, which builds a checked copy of the stored group, and only
 * then hand the copy to the table; creation uses the same Normalized and CheckGroup steps. Writers
 * hold state_.mutex exclusively from the name check to the write, so no other call can take the
 * name in between. Readers hold it shared while they copy records into the response.
 */
#include "devbackend/lib/directory/group_service.h"

#include <google/protobuf/util/field_mask_util.h>

#include <mutex>
#include <set>

#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/group_query.h"
#include "devbackend/lib/directory/group_rule.h"
#include "devbackend/lib/directory/now.h"
#include "devbackend/lib/directory/paging.h"
#include "qix/svc/user/group.grpc.pb.h"

namespace ubff::devbackend {
namespace {

namespace pb = qix::svc::user;
using google::protobuf::util::FieldMaskUtil;

// A path must equal one of these, so a path into a field, such as "rule.x", is refused. Since
// group_type is not among them, a group keeps the type it was created with.
const std::set<std::string, std::less<>> kUpdatableFields = {"name", "display_name", "description",
                                                             "rule", "ds_name",      "is_disabled"};

// A rule node without content is no rule.
pb::Group Normalized(pb::Group group) {
  // Runs before CheckGroup; otherwise a static group sent with an empty rule node would be refused
  // for having a rule.
  if (group.has_rule() && group.rule().kind_case() == pb::AstNode::KIND_NOT_SET) group.clear_rule();
  return group;
}

// A group may be stored with a name, a known type, and a rule only when it is dynamic.
std::optional<Fault> CheckGroup(const pb::Group& group) {
  if (group.name().empty()) return faults::GroupNameRequired();
  if (!pb::GroupType_IsValid(group.group_type())) return faults::WrongParams("unknown group type", "未知的用户组类型");
  if (!group.has_rule()) return std::nullopt;
  if (group.group_type() != pb::Dynamic) {
    return faults::WrongParams("only a dynamic group has a rule", "只有动态用户组有规则");
  }
  return CheckRule(group.rule());
}

// The stored group after one change, checked. `claimed` holds the names other changes of the same
// call gave their groups.
Outcome<pb::Group> Changed(const DirectoryState& state, const GroupRecord& record, const pb::Group& update,
                           const google::protobuf::FieldMask& mask, const std::string& update_by,
                           std::set<std::string>& claimed) {
  if (record.group.is_not_editable()) return Refuse(faults::GroupCannotBeUpdated());
  // An empty mask passes the loop and merges nothing, so only update_time and update_by change.
  for (const auto& path : mask.paths()) {
    if (!kUpdatableFields.contains(path)) return Refuse(faults::FieldCannotBeUpdated(path));
  }
  pb::Group changed = record.group;
  // With replacement on, a rule in the mask takes the place of the stored one. The default would
  // merge the two messages and leave parts of the old rule in the new one. A mask that names the
  // rule while the update has none removes it.
  FieldMaskUtil::MergeOptions replace;
  replace.set_replace_message_fields(true);
  FieldMaskUtil::MergeMessageTo(update, mask, replace, &changed);
  changed = Normalized(std::move(changed));
  // The merged group is checked, not the update alone: a rule put on a static group fails here,
  // and so does a masked name that is empty.
  if (auto fault = CheckGroup(changed)) return Refuse(*fault);
  // A group that keeps its name skips the lookup, which would find the group itself. If two groups
  // in a batch both take the new name "ops", the first insert into claimed succeeds and the second
  // returns false, so the second item is refused. The table is still unchanged then, so a name
  // that another item gives up counts as taken.
  if (changed.name() != record.group.name()) {
    if (state.groups.FindByName(changed.name()) != nullptr || !claimed.insert(changed.name()).second) {
      return Refuse(faults::GroupNameExists(changed.name()));
    }
  }
  *changed.mutable_update_time() = Now();
  changed.set_update_by(update_by);
  return changed;
}

}  // namespace

grpc::Status GroupService::GetDynamicGroupRuleIndexes(grpc::ServerContext*,
                                                      const pb::GetDynamicGroupRuleIndexesRequest*,
                                                      pb::GetDynamicGroupRuleIndexesResponse* resp) {
  for (auto& index : RuleIndexes()) *resp->add_rule_indexes() = std::move(index);
  return grpc::Status::OK;
}

grpc::Status GroupService::CreateGroup(grpc::ServerContext* ctx, const pb::CreateGroupRequest* req,
                                       pb::CreateGroupResponse* resp) {
  pb::Group group = Normalized(req->group());
  // Needs only the request, so it runs before the lock is taken.
  if (auto fault = CheckGroup(group)) return ToStatus(*ctx, *fault);
  std::unique_lock lock(state_.mutex);
  if (state_.groups.FindByName(group.name()) != nullptr) return ToStatus(*ctx, faults::GroupNameExists(group.name()));
  // Set after the checks, so a refused request uses up no id; an id sent by the client is
  // overwritten.
  group.set_id(std::to_string(state_.ids.Next()));
  *group.mutable_create_time() = Now();
  *group.mutable_update_time() = group.create_time();
  group.clear_update_by();
  *resp->mutable_group() = state_.groups.Insert(std::move(group)).group;
  return grpc::Status::OK;
}

grpc::Status GroupService::UpdateGroup(grpc::ServerContext* ctx, const pb::UpdateGroupRequest* req,
                                       pb::UpdateGroupResponse* resp) {
  if (req->id().empty()) return ToStatus(*ctx, faults::GroupIdRequired());
  std::unique_lock lock(state_.mutex);
  GroupRecord* record = state_.groups.Find(req->id());
  if (record == nullptr) return ToStatus(*ctx, faults::GroupNotFound());
  std::set<std::string> claimed;
  auto changed = Changed(state_, *record, req->update_group(), req->field_mask(), req->update_by(), claimed);
  if (!changed) return ToStatus(*ctx, changed.error());
  state_.groups.Replace(*record, std::move(*changed));
  *resp->mutable_group() = record->group;
  return grpc::Status::OK;
}

// All the items change, or none.
grpc::Status GroupService::BatchUpdateGroups(grpc::ServerContext* ctx, const pb::BatchUpdateGroupsRequest* req,
                                             pb::BatchUpdateGroupsResponse* resp) {
  std::unique_lock lock(state_.mutex);
  // The changed copies are collected here while the table stays as it is, so a return on any item
  // leaves nothing to undo. The record pointers stay valid because the lock is held and no group
  // is added or removed in between.
  std::vector<std::pair<GroupRecord*, pb::Group>> changes;
  std::set<std::string> claimed;
  for (const auto& item : req->items()) {
    if (item.id().empty()) return ToStatus(*ctx, faults::GroupIdRequired());
    GroupRecord* record = state_.groups.Find(item.id());
    if (record == nullptr) return ToStatus(*ctx, faults::GroupNotFound());
    auto changed = Changed(state_, *record, item.update_group(), item.field_mask(), req->update_by(), claimed);
    if (!changed) return ToStatus(*ctx, changed.error());
    changes.emplace_back(record, std::move(*changed));
  }
  for (auto& [record, changed] : changes) {
    state_.groups.Replace(*record, std::move(changed));
    *resp->add_groups() = record->group;
  }
  return grpc::Status::OK;
}

grpc::Status GroupService::GetGroup(grpc::ServerContext* ctx, const pb::GetGroupRequest* req,
                                    pb::GetGroupResponse* resp) {
  std::shared_lock lock(state_.mutex);
  const GroupRecord* record = nullptr;
  switch (req->req_case()) {
    case pb::GetGroupRequest::kId:
      record = state_.groups.Find(req->id());
      break;
    case pb::GetGroupRequest::kName:
      record = state_.groups.FindByName(req->name());
      break;
    case pb::GetGroupRequest::REQ_NOT_SET:
      return ToStatus(*ctx, faults::GroupIdRequired());
  }
  if (record == nullptr) return ToStatus(*ctx, faults::GroupNotFound());
  *resp->mutable_group() = record->group;
  return grpc::Status::OK;
}

grpc::Status GroupService::DeleteGroup(grpc::ServerContext* ctx, const pb::DeleteGroupRequest* req,
                                       pb::DeleteGroupResponse* resp) {
  if (req->id().empty()) return ToStatus(*ctx, faults::GroupIdRequired());
  std::unique_lock lock(state_.mutex);
  const GroupRecord* record = state_.groups.Find(req->id());
  if (record == nullptr) return ToStatus(*ctx, faults::GroupNotFound());
  // The lookup above ran under the same lock, so Remove finds the group again and its result can
  // be dereferenced.
  if (record->group.is_not_editable()) return ToStatus(*ctx, faults::GroupCannotBeDeleted());
  *resp->mutable_group() = state_.groups.Remove(req->id())->group;
  return grpc::Status::OK;
}

grpc::Status GroupService::GetGroupsByCondition(grpc::ServerContext*, const pb::GetGroupsByConditionRequest* req,
                                                pb::GetGroupsByConditionResponse* resp) {
  std::shared_lock lock(state_.mutex);
  // Pointers into the table, valid only while the lock is held; just the groups of the returned
  // page are copied.
  std::vector<const GroupRecord*> matches;
  state_.groups.ForEach([&](const GroupRecord& record) {
    if (PassesFilter(record.group, req->filter(), req->and_or())) matches.push_back(&record);
  });
  SortGroups(matches, req->orders());
  resp->set_total(static_cast<int64_t>(matches.size()));
  for (const GroupRecord* record : PageOf(matches, req->paging_config())) *resp->add_groups() = record->group;
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
