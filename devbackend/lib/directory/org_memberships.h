// Which users belong to which organizations, with the primary and leader flags. A user has at most
// one primary organization. Not locked: the directory state's lock guards it; callers check that
// users and organizations exist.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "qix/svc/user/user_org_rel.pb.h"

namespace ubff::devbackend {

class OrgMemberships {
 public:
  // The user's memberships in the order they were made.
  const std::vector<qix::svc::user::UserOrg>& OfUser(uint64_t user) const;
  // The members of one organization, in id order.
  const std::set<uint64_t>& Members(uint64_t org) const;

  // Replaces all memberships of the user.
  void Set(uint64_t user, std::vector<qix::svc::user::UserOrg> orgs);
  // A plain membership (neither primary nor leader); false when the user already is a member.
  bool Add(uint64_t user, uint64_t org);
  bool Remove(uint64_t user, uint64_t org);
  qix::svc::user::UserOrg* Find(uint64_t user, uint64_t org);
  // Sets the primary flag of one membership; setting it clears the flag on the user's others.
  void SetPrimary(uint64_t user, uint64_t org, bool primary);
  void RemoveUser(uint64_t user);

 private:
  std::map<uint64_t, std::vector<qix::svc::user::UserOrg>> by_user_;
  std::map<uint64_t, std::set<uint64_t>> by_org_;
};

}  // namespace ubff::devbackend
