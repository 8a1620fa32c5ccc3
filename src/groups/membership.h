// Who is in which group: adding users to and removing them from a static group, a group's
// users (a dynamic group's are those its rule matches) and a user's groups.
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
#include "shared/user_types.h"

namespace ubff::groups {

struct GroupUsersRequest {
  std::vector<std::string> user_ids;
  std::string group_id;
  std::string oper_id;
};
constexpr auto Fields(const GroupUsersRequest*) {
  using R = GroupUsersRequest;
  return std::tuple{rec::Json("user_ids", &R::user_ids).OmitEmpty(), rec::Json("group_id", &R::group_id).OmitEmpty(),
                    shared::OperatorHeader<R>()};
}

struct GetGroupUsersByConditionRequest {
  std::string group_id;
  std::optional<users::UserQueryFilter> filter;
  std::optional<app::Paging> paging;
};
constexpr auto Fields(const GetGroupUsersByConditionRequest*) {
  using R = GetGroupUsersByConditionRequest;
  return std::tuple{rec::Json("group_id", &R::group_id).Optional().OmitEmpty(), rec::Json("filter", &R::filter).Optional(),
                    rec::Json("paging", &R::paging).Optional()};
}

struct GetGroupUsersByConditionResponse {
  std::vector<users::User> users;
  int64_t total = 0;  // members over all pages
};
constexpr auto Fields(const GetGroupUsersByConditionResponse*) {
  using R = GetGroupUsersByConditionResponse;
  return std::tuple{rec::Json("users", &R::users).Optional().OmitEmpty(), rec::Json("total", &R::total).Optional().OmitEmpty()};
}

struct GetUserGroupsRequest {
  std::string user_id;
  std::optional<app::Paging> paging;
};
constexpr auto Fields(const GetUserGroupsRequest*) {
  return std::tuple{rec::Json("user_id", &GetUserGroupsRequest::user_id).OmitEmpty(),
                    rec::Json("paging", &GetUserGroupsRequest::paging).Optional()};
}

struct GetUserGroupsResponse {
  std::vector<users::RelationGroup> relation_groups;
  int64_t total = 0;  // groups over all pages
};
constexpr auto Fields(const GetUserGroupsResponse*) {
  return std::tuple{rec::Json("relation_groups", &GetUserGroupsResponse::relation_groups).OmitEmpty(),
                    rec::Json("total", &GetUserGroupsResponse::total).OmitEmpty()};
}

Status AddUsersToGroup(const app::Ctx& ctx, const GroupUsersRequest& req);
Status RemoveUsersFromGroup(const app::Ctx& ctx, const GroupUsersRequest& req);
// One page of the group's members, full records with their last logins, in the member
// service's order.
Result<GetGroupUsersByConditionResponse> GetGroupUsersByCondition(const app::Ctx& ctx,
                                                                  const GetGroupUsersByConditionRequest& req);
// One page of the user's groups with their names and types.
Result<GetUserGroupsResponse> GetUserGroups(const app::Ctx& ctx, const GetUserGroupsRequest& req);

}  // namespace ubff::groups
