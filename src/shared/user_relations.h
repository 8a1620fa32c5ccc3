// The relation records of membership answers and the lookups that complete them: organization
// name paths, full member records, group names and types. None of them fails the request that
// uses it.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/ctx.h"
#include "base/result.h"
#include "http/record.h"
#include "shared/user_types.h"

namespace ubff::users {

// One organization of a user.
struct RelationOrganization {
  std::string organization_id;
  std::optional<std::vector<std::string>> organization_name_path;  // null until filled
  bool is_primary = false;
  bool is_leader = false;
};
constexpr auto Fields(const RelationOrganization*) {
  using R = RelationOrganization;
  return std::tuple{rec::Json("organization_id", &R::organization_id).Optional().OmitEmpty(),
                    rec::Json("organization_name_path", &R::organization_name_path).Optional(),
                    rec::Json("is_primary", &R::is_primary).Optional().OmitEmpty(),
                    rec::Json("is_leader", &R::is_leader).Optional().OmitEmpty()};
}

// One member of an organization.
struct RelationUser {
  std::optional<User> user;
  bool is_primary = false;
  bool is_leader = false;
};
constexpr auto Fields(const RelationUser*) {
  using R = RelationUser;
  return std::tuple{rec::Json("user", &R::user).OmitEmpty(), rec::Json("is_primary", &R::is_primary).OmitEmpty(),
                    rec::Json("is_leader", &R::is_leader).OmitEmpty()};
}

// One group of a user.
struct RelationGroup {
  std::string group_id;
  std::string group_name;
  int32_t group_type = 0;  // qix::svc::user::GroupType
};
constexpr auto Fields(const RelationGroup*) {
  using R = RelationGroup;
  return std::tuple{rec::Json("group_id", &R::group_id).OmitEmpty(), rec::Json("group_name", &R::group_name).OmitEmpty(),
                    rec::Json("group_type", &R::group_type).Optional()};
}

// The names of the organizations from the root down to `organization_id`, in path order.
Result<std::vector<std::string>> GetOrganizationNamePath(const app::Ctx& ctx, const std::string& organization_id);
// Fills each item's name path; a path that cannot be read stays empty.
void RelationOrganizations(const app::Ctx& ctx, std::vector<RelationOrganization>& items);
// Replaces each item's id-only user by the full record with its last login; users that cannot
// be found keep their id. When the users cannot be read at all the list is emptied.
void RelationUsers(const app::Ctx& ctx, std::vector<RelationUser>& items);
// Fills each item's group name and type; groups that cannot be read stay as they are.
void RelationGroups(const app::Ctx& ctx, std::vector<RelationGroup>& items);

// The codes and names (aligned) of the organizations a user belongs to.
struct UserOrgs {
  std::vector<std::string> codes;
  std::vector<std::string> names;
};
Result<UserOrgs> GetUserRelationOrgs(const app::Ctx& ctx, const std::string& user_id);

}  // namespace ubff::users
