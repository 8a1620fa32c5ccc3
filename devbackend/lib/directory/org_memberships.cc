/*
 * Stores each membership from both sides: by_user_ holds the membership messages of a user,
 * by_org_ only the user ids of an organization. Set, Add, Remove and RemoveUser keep the two in
 * step, and the removals drop an entry once it is empty. The flags live in by_user_ alone, so
 * SetPrimary leaves by_org_ untouched.
 */
#include "devbackend/lib/directory/org_memberships.h"

#include <algorithm>
#include <string>

#include "devbackend/lib/directory/ids.h"

namespace ubff::devbackend {
namespace {

using qix::svc::user::UserOrg;

// Text that is no id counts as organization 0; the id counter starts at 1.
uint64_t OrgOf(const UserOrg& membership) { return ParseId(membership.organization_id()).value_or(0); }

}  // namespace

const std::vector<UserOrg>& OrgMemberships::OfUser(uint64_t user) const {
  static const std::vector<UserOrg> kNone;
  const auto it = by_user_.find(user);
  return it == by_user_.end() ? kNone : it->second;
}

const std::set<uint64_t>& OrgMemberships::Members(uint64_t org) const {
  static const std::set<uint64_t> kNone;
  const auto it = by_org_.find(org);
  return it == by_org_.end() ? kNone : it->second;
}

void OrgMemberships::Set(uint64_t user, std::vector<UserOrg> orgs) {
  // Must run while by_user_ still has the old list, from which RemoveUser learns which by_org_
  // sets to clear.
  RemoveUser(user);
  if (orgs.empty()) return;
  for (const auto& membership : orgs) by_org_[OrgOf(membership)].insert(user);
  by_user_[user] = std::move(orgs);
}

bool OrgMemberships::Add(uint64_t user, uint64_t org) {
  if (Find(user, org) != nullptr) return false;
  UserOrg membership;
  membership.set_organization_id(std::to_string(org));
  by_user_[user].push_back(std::move(membership));
  by_org_[org].insert(user);
  return true;
}

bool OrgMemberships::Remove(uint64_t user, uint64_t org) {
  const auto it = by_user_.find(user);
  if (it == by_user_.end()) return false;
  auto& list = it->second;
  const auto gone = std::remove_if(list.begin(), list.end(), [&](const UserOrg& m) { return OrgOf(m) == org; });
  if (gone == list.end()) return false;
  list.erase(gone, list.end());
  if (list.empty()) by_user_.erase(it);
  if (auto members = by_org_.find(org); members != by_org_.end()) {
    members->second.erase(user);
    if (members->second.empty()) by_org_.erase(members);
  }
  return true;
}

// The pointer leads into the user's vector, so a later Add, Set or Remove for that user may
// invalidate it. Changing organization_id through it would put by_org_ out of step.
UserOrg* OrgMemberships::Find(uint64_t user, uint64_t org) {
  const auto it = by_user_.find(user);
  if (it == by_user_.end()) return nullptr;
  for (auto& membership : it->second) {
    if (OrgOf(membership) == org) return &membership;
  }
  return nullptr;
}

void OrgMemberships::SetPrimary(uint64_t user, uint64_t org, bool primary) {
  const auto it = by_user_.find(user);
  if (it == by_user_.end()) return;
  for (auto& membership : it->second) {
    // With memberships in 3 (primary) and 5, setting 5 to true marks 5 and clears 3; setting 5 to
    // false leaves 3 as it is.
    if (OrgOf(membership) == org) {
      membership.set_is_primary(primary);
    } else if (primary) {
      membership.set_is_primary(false);
    }
  }
}

void OrgMemberships::RemoveUser(uint64_t user) {
  const auto it = by_user_.find(user);
  if (it == by_user_.end()) return;
  for (const auto& membership : it->second) {
    if (auto members = by_org_.find(OrgOf(membership)); members != by_org_.end()) {
      members->second.erase(user);
      if (members->second.empty()) by_org_.erase(members);
    }
  }
  by_user_.erase(it);
}

}  // namespace ubff::devbackend
