/*
 * Reads and changes which users belong to which organizations, with the primary and leader flags
 * of each membership, as gRPC calls over the shared DirectoryState. A call takes the state's mutex
 * first, shared to read and exclusive to change, and holds it to the end, so what it checked still
 * holds when it writes. Ids arrive as strings; small helpers look them up and turn them into the
 * numbers that the membership table is keyed by. Changes start after the last check, so a refused
 * call leaves the memberships as they were.
 */
#include "devbackend/lib/directory/user_org_relation_service.h"

#include <mutex>
#include <set>

#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/paging.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"

namespace ubff::devbackend {
namespace {

namespace pb = qix::svc::user;

// The number of a known user, or the fault.
Outcome<uint64_t> KnownUser(const DirectoryState& state, const std::string& id) {
  // An empty id has its own fault, so a caller can tell a field left out from an id that matches
  // nobody.
  if (id.empty()) return Refuse(faults::UserIdRequired());
  if (state.users.Find(id) == nullptr) return Refuse(faults::UserNotFound());
  // Parsed without a check because the lookup above has matched the id, and stored ids are plain
  // decimal numbers. The caller must hold the state's mutex.
  return *ParseId(id);
}

// Works as KnownUser does, but the not-found fault also carries the id, which tells the caller
// which one failed when a request lists several.
Outcome<uint64_t> KnownOrg(const DirectoryState& state, const std::string& id) {
  if (id.empty()) return Refuse(faults::OrgIdRequired());
  if (state.orgs.Find(id) == nullptr) return Refuse(faults::OrgNotFound(id));
  return *ParseId(id);
}

// Keeps the request's order and repeats, and stops at the first id that fails: the caller gets the
// whole list or one fault, not a partial result. An empty list gives an empty vector.
Outcome<std::vector<uint64_t>> KnownUsers(const DirectoryState& state,
                                          const google::protobuf::RepeatedPtrField<std::string>& ids) {
  std::vector<uint64_t> out;
  for (const auto& id : ids) {
    auto user = KnownUser(state, id);
    if (!user) return Refuse(user.error());
    out.push_back(*user);
  }
  return out;
}

}  // namespace

grpc::Status UserOrganizationRelationService::GetUserOrganizations(grpc::ServerContext* ctx,
                                                                   const pb::GetUserOrganizationsRequest* req,
                                                                   pb::GetUserOrganizationsResponse* resp) {
  std::shared_lock lock(state_.mutex);
  const auto user = KnownUser(state_, req->user_id());
  if (!user) return ToStatus(*ctx, user.error());
  // A known user without memberships gets an empty list and OK, not a fault.
  for (const auto& membership : state_.memberships.OfUser(*user)) *resp->add_user_orgs() = membership;
  return grpc::Status::OK;
}

grpc::Status UserOrganizationRelationService::ChangeUserOrganizations(grpc::ServerContext* ctx,
                                                                      const pb::ChangeUserOrganizationsRequest* req,
                                                                      google::protobuf::Empty*) {
  std::unique_lock lock(state_.mutex);
  const auto user = KnownUser(state_, req->user_id());
  if (!user) return ToStatus(*ctx, user.error());
  // The whole list is checked before anything is replaced. The set finds an organization listed
  // twice, and the primaries are counted on the way: 4 (primary), 7 and 9 (primary) give primaries
  // = 2 and a refusal. A list with no primary passes.
  std::set<uint64_t> orgs;
  int primaries = 0;
  for (const auto& membership : req->user_orgs()) {
    const auto org = KnownOrg(state_, membership.organization_id());
    if (!org) return ToStatus(*ctx, org.error());
    if (!orgs.insert(*org).second) {
      return ToStatus(*ctx, faults::WrongParams("an organization is listed twice", "组织重复"));
    }
    primaries += membership.is_primary() ? 1 : 0;
  }
  if (primaries > 1) {
    return ToStatus(*ctx, faults::WrongParams("a user has at most one primary organization", "用户最多有一个主组织"));
  }
  // Hands over the complete list from the request, flags included; nothing here merges it with the
  // memberships the user had before.
  state_.memberships.Set(*user, {req->user_orgs().begin(), req->user_orgs().end()});
  return grpc::Status::OK;
}

grpc::Status UserOrganizationRelationService::UpdateUserOrganization(grpc::ServerContext* ctx,
                                                                     const pb::UpdateUserOrganizationRequest* req,
                                                                     google::protobuf::Empty*) {
  std::unique_lock lock(state_.mutex);
  const auto user = KnownUser(state_, req->user_id());
  if (!user) return ToStatus(*ctx, user.error());
  const auto org = KnownOrg(state_, req->organization_id());
  if (!org) return ToStatus(*ctx, org.error());
  pb::UserOrg* membership = state_.memberships.Find(*user, *org);
  if (membership == nullptr) return ToStatus(*ctx, faults::NotAMember(req->user_id(), req->organization_id()));
  // The two parts are independent, and one that is left out keeps its flag. The leader flag is
  // written in place, since an organization may have several leaders. The primary flag goes
  // through SetPrimary, because a user has at most one and the other memberships are concerned
  // too.
  if (req->has_update_leader()) membership->set_is_leader(req->update_leader().is_leader());
  if (req->has_update_primary()) state_.memberships.SetPrimary(*user, *org, req->update_primary().is_primary());
  return grpc::Status::OK;
}

// With `direct` the members of the organization itself; without, also those of every organization
// below it (each user once, with the flags of the membership met first, from the top down).
grpc::Status UserOrganizationRelationService::GetOrganizationUsers(grpc::ServerContext* ctx,
                                                                   const pb::GetOrganizationUsersRequest* req,
                                                                   pb::GetOrganizationUsersResponse* resp) {
  std::shared_lock lock(state_.mutex);
  const auto org = KnownOrg(state_, req->organization_id());
  if (!org) return ToStatus(*ctx, org.error());
  // A direct query becomes a scope of one organization, so the loop below serves both cases.
  const std::vector<uint64_t> scope = req->direct() ? std::vector<uint64_t>{*org} : state_.orgs.Subtree(*org);
  std::vector<pb::OrgUser> members;
  std::set<uint64_t> seen;
  for (const uint64_t each : scope) {
    for (const uint64_t user : state_.memberships.Members(each)) {
      // If user 7 belongs to organization 1 and to 3 below it, the scope {1, 3} meets 7 under 1
      // first. The second meeting is skipped, so the flags reported are those of organization 1.
      if (!seen.insert(user).second) continue;
      // Members has just listed this user for this organization and the lock is still held, so the
      // result of Find is used without a null check.
      const pb::UserOrg& membership = *state_.memberships.Find(user, each);
      pb::OrgUser& member = members.emplace_back();
      member.set_user_id(std::to_string(user));
      member.set_is_primary(membership.is_primary());
      member.set_is_leader(membership.is_leader());
    }
  }
  // The total is taken before paging and counts distinct users over the whole scope, so a client
  // can work out how many pages there are.
  resp->set_total(static_cast<int64_t>(members.size()));
  for (const auto& member : PageOf(members, req->paging_config())) *resp->add_org_users() = member;
  return grpc::Status::OK;
}

grpc::Status UserOrganizationRelationService::AddOrganizationUsers(grpc::ServerContext* ctx,
                                                                   const pb::AddOrganizationUsersRequest* req,
                                                                   google::protobuf::Empty*) {
  std::unique_lock lock(state_.mutex);
  const auto org = KnownOrg(state_, req->organization_id());
  if (!org) return ToStatus(*ctx, org.error());
  // All ids are resolved before the first Add, so one unknown user means that nobody is added.
  const auto users = KnownUsers(state_, req->user_ids());
  if (!users) return ToStatus(*ctx, users.error());
  for (const uint64_t user : *users) state_.memberships.Add(user, *org);
  return grpc::Status::OK;
}

// Users who are not members are left alone.
grpc::Status UserOrganizationRelationService::DeleteOrganizationUsers(grpc::ServerContext* ctx,
                                                                      const pb::DeleteOrganizationUsersRequest* req,
                                                                      google::protobuf::Empty*) {
  std::unique_lock lock(state_.mutex);
  const auto org = KnownOrg(state_, req->organization_id());
  if (!org) return ToStatus(*ctx, org.error());
  // Only the organization has to exist. An id that does not parse is passed over, so repeating the
  // same call succeeds again.
  for (const auto& id : req->user_ids()) {
    if (const auto user = ParseId(id)) state_.memberships.Remove(*user, *org);
  }
  return grpc::Status::OK;
}

// The listed users, all members, become the leaders; every other member stops being one.
grpc::Status UserOrganizationRelationService::ChangeOrganizationLeaders(grpc::ServerContext* ctx,
                                                                        const pb::ChangeOrganizationLeadersRequest* req,
                                                                        google::protobuf::Empty*) {
  std::unique_lock lock(state_.mutex);
  const auto org = KnownOrg(state_, req->organization_id());
  if (!org) return ToStatus(*ctx, org.error());
  std::set<uint64_t> leaders;
  // Collecting the ids first means that one non-member refuses the call while the current leaders
  // are still in place. An id given twice is harmless, as the set keeps it once.
  for (const auto& id : req->user_ids()) {
    const auto user = ParseId(id);
    if (!user || state_.memberships.Find(*user, *org) == nullptr) {
      return ToStatus(*ctx, faults::NotAMember(id, req->organization_id()));
    }
    leaders.insert(*user);
  }
  // Each member's flag is written, whether true or false. With members 3, 5 and 8 and a request
  // for 5, only 5 ends as leader; an empty request leaves no leaders. Only flags change here, so
  // the member list being walked stays the same.
  for (const uint64_t member : state_.memberships.Members(*org)) {
    state_.memberships.Find(member, *org)->set_is_leader(leaders.contains(member));
  }
  return grpc::Status::OK;
}

// A user who had the old organization as primary gets the first new one as primary; leadership
// does not move.
grpc::Status UserOrganizationRelationService::MoveOrganizationUsers(grpc::ServerContext* ctx,
                                                                    const pb::MoveOrganizationUsersRequest* req,
                                                                    google::protobuf::Empty*) {
  std::unique_lock lock(state_.mutex);
  const auto from = KnownOrg(state_, req->old_org_id());
  if (!from) return ToStatus(*ctx, from.error());
  if (req->new_org_ids().empty()) {
    return ToStatus(*ctx, faults::WrongParams("no organization to move to", "未指定目标组织"));
  }
  // The request's order is kept because the first target may become the primary organization.
  std::vector<uint64_t> targets;
  for (const auto& id : req->new_org_ids()) {
    const auto org = KnownOrg(state_, id);
    if (!org) return ToStatus(*ctx, org.error());
    targets.push_back(*org);
  }
  std::vector<uint64_t> users;
  for (const auto& id : req->user_ids()) {
    const auto user = ParseId(id);
    if (!user || state_.memberships.Find(*user, *from) == nullptr) {
      return ToStatus(*ctx, faults::NotAMember(id, req->old_org_id()));
    }
    users.push_back(*user);
  }
  for (const uint64_t user : users) {
    // Read before Remove, since the flag goes away with the membership. Remove in turn comes
    // before Add, so that an old organization that is also among the targets is joined again
    // instead of being dropped at the end.
    const bool was_primary = state_.memberships.Find(user, *from)->is_primary();
    state_.memberships.Remove(user, *from);
    for (const uint64_t target : targets) state_.memberships.Add(user, target);
    // Moving a user from primary organization 2 to 5 and 6 makes 5 the primary. A user whose
    // primary is some other organization skips this step.
    if (was_primary) state_.memberships.SetPrimary(user, targets.front(), true);
  }
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
