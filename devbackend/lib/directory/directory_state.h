// Everything the directory services share: users, organizations with their members, groups and
// device bindings, under one lock (readers share it). Password hashing, the slow part, happens
// outside the lock.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <vector>

#include "devbackend/lib/directory/group_table.h"
#include "devbackend/lib/directory/ids.h"
#include "devbackend/lib/directory/org_memberships.h"
#include "devbackend/lib/directory/org_tree.h"
#include "devbackend/lib/directory/password_hasher.h"
#include "devbackend/lib/directory/user_table.h"
#include "qix/svc/user/user_sn_rel.pb.h"

namespace ubff::devbackend {

struct DirectoryState {
  explicit DirectoryState(int password_hash_rounds) : hasher(password_hash_rounds) {}

  std::shared_mutex mutex;  // guards the tables below
  UserTable users;
  OrgTree orgs;
  OrgMemberships memberships;
  GroupTable groups;
  std::map<uint64_t, std::vector<qix::svc::user::UserSnRelation>> devices;  // by user id, in binding order

  IdGenerator ids;
  const PasswordHasher hasher;
};

}  // namespace ubff::devbackend
