/*
 * Changes and queries group membership, all on the shared directory state under its lock:
 * exclusive for changes, shared for queries. Changes first pass through StaticGroup, which admits
 * only groups with a stored member list. Both queries decide membership with IsMember, one testing
 * every group against a user and the other every user against a group, then count the matches and
 * return one page of ids.
 */
#include "devbackend/lib/directory/user_group_relation_service.h"

#include <mutex>

#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/group_query.h"
#include "devbackend/lib/directory/group_rule.h"
#include "devbackend/lib/directory/paging.h"
#include "devbackend/lib/directory/user_query.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"

namespace ubff::devbackend {
namespace {

namespace pb = qix::svc::user;

// The caller must hold the state lock, as this reads the group, the user and the memberships
// together. The ids of stored users are taken to parse, so the ParseId results are dereferenced
// unchecked.
bool IsMember(const DirectoryState& state, const GroupRecord& record, const UserRecord& user) {
  if (record.group.group_type() == pb::Static) return record.members.contains(*ParseId(user.user.id()));
  // A dynamic group without a rule has no members, rather than everyone.
  if (!record.group.has_rule()) return false;
  return RuleHolds(record.group.rule(), RuleSubject{user.user, state.memberships.OfUser(*ParseId(user.user.id()))});
}

// The static group a membership change is about, or the fault.
Outcome<GroupRecord*> StaticGroup(DirectoryState& state, const std::string& id) {
  // The returned pointer refers into the state, so callers take the exclusive lock before calling
  // and keep it while they use the record.
  if (id.empty()) return Refuse(faults::GroupIdRequired());
  GroupRecord* record = state.groups.Find(id);
  if (record == nullptr) return Refuse(faults::GroupNotFound());
  if (record->group.group_type() != pb::Static) {
    return Refuse(faults::WrongParams("the members of a dynamic group follow its rule", "动态用户组的成员由规则决定"));
  }
  return record;
}

}  // namespace

// All the users are added, or none (an unknown user fails the call).
grpc::Status UserGroupRelationService::CreateGroupUsers(grpc::ServerContext* ctx,
                                                        const pb::CreateGroupUsersRequest* req,
                                                        google::protobuf::Empty*) {
  std::unique_lock lock(state_.mutex);
  auto group = StaticGroup(state_, req->group_id());
  if (!group) return ToStatus(*ctx, group.error());
  // Ids are gathered here first and inserted only once every one is known, which is what makes the
  // call all or nothing: with two known users and a third unknown, the group stays unchanged.
  std::vector<uint64_t> users;
  for (const auto& id : req->user_ids()) {
    if (state_.users.Find(id) == nullptr) return ToStatus(*ctx, faults::UserNotFound());
    users.push_back(*ParseId(id));
  }
  (*group)->members.insert(users.begin(), users.end());
  return grpc::Status::OK;
}

// Users who are not members are left alone.
grpc::Status UserGroupRelationService::DeleteGroupUsers(grpc::ServerContext* ctx,
                                                        const pb::DeleteGroupUsersRequest* req,
                                                        google::protobuf::Empty*) {
  std::unique_lock lock(state_.mutex);
  auto group = StaticGroup(state_, req->group_id());
  if (!group) return ToStatus(*ctx, group.error());
  for (const auto& id : req->user_ids()) {
    // An id that does not parse is skipped. The user is not looked up, so the id of a user who no
    // longer exists can still be taken off the list.
    if (const auto user = ParseId(id)) (*group)->members.erase(*user);
  }
  return grpc::Status::OK;
}

// The static groups that list the user and the dynamic groups whose rule holds for the user, in
// id order.
grpc::Status UserGroupRelationService::GetUserGroups(grpc::ServerContext* ctx, const pb::GetUserGroupsRequest* req,
                                                     pb::GetUserGroupsResponse* resp) {
  if (req->user_id().empty()) return ToStatus(*ctx, faults::UserIdRequired());
  std::shared_lock lock(state_.mutex);
  const UserRecord* user = state_.users.Find(req->user_id());
  if (user == nullptr) return ToStatus(*ctx, faults::UserNotFound());
  std::vector<std::string> ids;
  state_.groups.ForEach([&](const GroupRecord& record) {
    // Conditions in the filter are joined with And, and both the filter and the membership test
    // must pass.
    if (PassesFilter(record.group, req->filter(), pb::And) && IsMember(state_, record, *user)) {
      ids.push_back(record.group.id());
    }
  });
  // Set before paging, so a page of 10 out of 25 matches still reports a total of 25.
  resp->set_total(static_cast<int64_t>(ids.size()));
  for (const auto& id : PageOf(ids, req->paging_config())) resp->add_group_ids(id);
  return grpc::Status::OK;
}

grpc::Status UserGroupRelationService::GetGroupUsersByCondition(grpc::ServerContext* ctx,
                                                                const pb::GetGroupUsersByConditionRequest* req,
                                                                pb::GetGroupUsersByConditionResponse* resp) {
  if (req->group_id().empty()) return ToStatus(*ctx, faults::GroupIdRequired());
  std::shared_lock lock(state_.mutex);
  const GroupRecord* group = state_.groups.Find(req->group_id());
  if (group == nullptr) return ToStatus(*ctx, faults::GroupNotFound());
  // These point at the stored records, so the shared lock has to last until the ids have been
  // copied into the response.
  std::vector<const UserRecord*> members;
  // Walks all users even for a static group, because the filter and the sort need the full user
  // records and not just the member ids.
  state_.users.ForEach([&](const UserRecord& user) {
    if (IsMember(state_, *group, user) && PassesFilter(user.user, req->filter(), pb::And)) members.push_back(&user);
  });
  // Sorting must precede paging, or each page would be ordered only within itself.
  SortUsers(members, req->orders());
  resp->set_total(static_cast<int64_t>(members.size()));
  for (const UserRecord* user : PageOf(members, req->paging_config())) resp->add_user_ids(user->user.id());
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
