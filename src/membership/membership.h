// Which users belong to which organizations: adding and removing members, listing an
// organization's members or a user's organizations, replacing a user's organizations, moving
// users between organizations, and the leader and primary-organization flags. The memberships
// live in the user–organization relation service; ids are not checked here, that service
// decides about unknown users and organizations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/common_types.h"
#include "app/ctx.h"
#include "base/result.h"
#include "http/record.h"
#include "shared/caller_headers.h"
#include "shared/user_relations.h"

namespace ubff::membership {

// Users of one organization, with the operator (X-Wuvo-User-Id) who asks for the change.
struct AddUsersToOrganizationRequest {
  std::string organization_id;
  std::vector<std::string> user_ids;
  std::string oper_id;
};
constexpr auto Fields(const AddUsersToOrganizationRequest*) {
  using R = AddUsersToOrganizationRequest;
  return std::tuple{rec::Json("organization_id", &R::organization_id), rec::Json("user_ids", &R::user_ids),
                    shared::OperatorHeader<R>()};
}
using RemoveUsersFromOrganizationRequest = AddUsersToOrganizationRequest;
// `user_ids` is the complete new set of leaders.
using ChangeOrganizationLeadersRequest = AddUsersToOrganizationRequest;

struct GetUserOrganizationsRequest {
  std::string user_id;
};
constexpr auto Fields(const GetUserOrganizationsRequest*) {
  return std::tuple{rec::Json("user_id", &GetUserOrganizationsRequest::user_id)};
}

struct GetUserOrganizationsResponse {
  std::vector<users::RelationOrganization> relation_organizations;
};
constexpr auto Fields(const GetUserOrganizationsResponse*) {
  return std::tuple{rec::Json("relation_organizations", &GetUserOrganizationsResponse::relation_organizations).OmitEmpty()};
}

struct GetOrganizationUsersRequest {
  std::string organization_id;
  bool direct = false;       // passed on; the relation service gives it its meaning
  bool only_leader = false;  // accepted for the clients that send it; the answer is not restricted by it
  std::optional<app::Paging> paging;
};
constexpr auto Fields(const GetOrganizationUsersRequest*) {
  using R = GetOrganizationUsersRequest;
  return std::tuple{rec::Json("organization_id", &R::organization_id), rec::Json("direct", &R::direct).Optional(),
                    rec::Json("only_leader", &R::only_leader).Optional(), rec::Json("paging", &R::paging).Optional()};
}

struct GetOrganizationUsersResponse {
  std::vector<users::RelationUser> relation_users;
  int64_t total = 0;  // members over all pages, as the relation service counts them
};
constexpr auto Fields(const GetOrganizationUsersResponse*) {
  using R = GetOrganizationUsersResponse;
  return std::tuple{rec::Json("relation_users", &R::relation_users).OmitEmpty(), rec::Json("total", &R::total)};
}

// One user's flag for one organization, with the operator who switches it.
struct SetOrUnsetUserPrimaryOrganizationRequest {
  std::string user_id;
  std::string organization_id;
  std::string oper_id;
};
constexpr auto Fields(const SetOrUnsetUserPrimaryOrganizationRequest*) {
  using R = SetOrUnsetUserPrimaryOrganizationRequest;
  return std::tuple{rec::Json("user_id", &R::user_id), rec::Json("organization_id", &R::organization_id),
                    shared::OperatorHeader<R>()};
}
using SetOrUnsetOrganizationLeaderRequest = SetOrUnsetUserPrimaryOrganizationRequest;

struct SetOrUnsetUserPrimaryOrganizationResponse {
  bool primary = false;  // after the switch
};
constexpr auto Fields(const SetOrUnsetUserPrimaryOrganizationResponse*) {
  return std::tuple{rec::Json("primary", &SetOrUnsetUserPrimaryOrganizationResponse::primary)};
}

struct SetOrUnsetOrganizationLeaderResponse {
  bool is_leader = false;  // after the switch
};
constexpr auto Fields(const SetOrUnsetOrganizationLeaderResponse*) {
  return std::tuple{rec::Json("is_leader", &SetOrUnsetOrganizationLeaderResponse::is_leader)};
}

// The complete new set of a user's organizations; name paths in it are ignored.
struct ChangeUserOrganizationsRequest {
  std::string user_id;
  std::vector<users::RelationOrganization> relation_organizations;
  std::string oper_id;
};
constexpr auto Fields(const ChangeUserOrganizationsRequest*) {
  using R = ChangeUserOrganizationsRequest;
  return std::tuple{rec::Json("user_id", &R::user_id), rec::Json("relation_organizations", &R::relation_organizations),
                    shared::OperatorHeader<R>()};
}

// Moves the users out of `old_org_id` into every organization of `new_org_ids`.
struct MoveOrganizationUsersRequest {
  std::string old_org_id;
  std::vector<std::string> user_ids;
  std::vector<std::string> new_org_ids;
  std::string oper_id;
};
constexpr auto Fields(const MoveOrganizationUsersRequest*) {
  using R = MoveOrganizationUsersRequest;
  return std::tuple{rec::Json("old_org_id", &R::old_org_id), rec::Json("user_ids", &R::user_ids),
                    rec::Json("new_org_ids", &R::new_org_ids), shared::OperatorHeader<R>()};
}

Status AddUsersToOrganization(const app::Ctx& ctx, const AddUsersToOrganizationRequest& req);
Status RemoveUsersFromOrganization(const app::Ctx& ctx, const RemoveUsersFromOrganizationRequest& req);
Status ChangeOrganizationLeaders(const app::Ctx& ctx, const ChangeOrganizationLeadersRequest& req);
Status ChangeUserOrganizations(const app::Ctx& ctx, const ChangeUserOrganizationsRequest& req);
Status MoveOrganizationUsers(const app::Ctx& ctx, const MoveOrganizationUsersRequest& req);
// With name paths; an organization whose path cannot be read has none.
Result<GetUserOrganizationsResponse> GetUserOrganizations(const app::Ctx& ctx, const GetUserOrganizationsRequest& req);
// Full user records where they can be read. When the users cannot be read at all the page is
// answered without members, still with the service's total.
Result<GetOrganizationUsersResponse> GetOrganizationUsers(const app::Ctx& ctx, const GetOrganizationUsersRequest& req);
// Each switch reads the flag and writes its opposite; a user who is no member of the
// organization counts as not having it (the relation service then decides). Two switches of
// one flag at once are not serialised: both may read the same state and cancel each other.
Result<SetOrUnsetUserPrimaryOrganizationResponse> SetOrUnsetUserPrimaryOrganization(
    const app::Ctx& ctx, const SetOrUnsetUserPrimaryOrganizationRequest& req);
Result<SetOrUnsetOrganizationLeaderResponse> SetOrUnsetOrganizationLeader(const app::Ctx& ctx,
                                                                         const SetOrUnsetOrganizationLeaderRequest& req);

}  // namespace ubff::membership
