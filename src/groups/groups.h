// Groups themselves: create, delete, read, list, update, and disable or re-activate several.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/common_types.h"
#include "app/ctx.h"
#include "base/result.h"
#include "groups/types.h"
#include "http/record.h"
#include "shared/caller_headers.h"

namespace ubff::groups {

// The answer of the routes that hand back one group.
struct GroupResponse {
  std::optional<Group> group;
};
constexpr auto Fields(const GroupResponse*) { return std::tuple{rec::Json("group", &GroupResponse::group).OmitEmpty()}; }

struct CreateGroupRequest {
  Group group;
  std::string oper_id;
};
constexpr auto Fields(const CreateGroupRequest*) {
  using R = CreateGroupRequest;
  return std::tuple{rec::Json("group", &R::group).OmitEmpty(), shared::OperatorHeader<R>()};
}

struct DeleteGroupRequest {
  std::string id;
  std::string oper_id;
};
constexpr auto Fields(const DeleteGroupRequest*) {
  using R = DeleteGroupRequest;
  return std::tuple{rec::Json("id", &R::id).OmitEmpty(), shared::OperatorHeader<R>()};
}

struct GetGroupByIdRequest {
  std::string id;
};
constexpr auto Fields(const GetGroupByIdRequest*) { return std::tuple{rec::Json("id", &GetGroupByIdRequest::id).OmitEmpty()}; }

// The attributes a rule may test: "database.table.column" to the column's type.
struct GetDynamicGroupRuleIndexesResponse {
  std::map<std::string, std::string> rule_indexes;
};
constexpr auto Fields(const GetDynamicGroupRuleIndexesResponse*) {
  return std::tuple{rec::Json("rule_indexes", &GetDynamicGroupRuleIndexesResponse::rule_indexes).OmitEmpty()};
}

struct GetGroupsByConditionRequest {
  std::optional<GroupQueryFilter> filter;
  std::optional<app::Paging> paging;
};
constexpr auto Fields(const GetGroupsByConditionRequest*) {
  return std::tuple{rec::Json("filter", &GetGroupsByConditionRequest::filter).Optional(),
                    rec::Json("paging", &GetGroupsByConditionRequest::paging).Optional()};
}

struct GetGroupsByConditionResponse {
  std::vector<Group> groups;
  int64_t total = 0;  // matches over all pages
};
constexpr auto Fields(const GetGroupsByConditionResponse*) {
  return std::tuple{rec::Json("groups", &GetGroupsByConditionResponse::groups).OmitEmpty(),
                    rec::Json("total", &GetGroupsByConditionResponse::total).OmitEmpty()};
}

struct UpdateGroupRequest {
  std::string id;
  UpdateGroup updates;
  std::string oper_id;
};
constexpr auto Fields(const UpdateGroupRequest*) {
  using R = UpdateGroupRequest;
  return std::tuple{rec::Json("id", &R::id).OmitEmpty(), rec::Json("updates", &R::updates),
                    shared::OperatorHeader<R>()};
}

struct DisableOrActiveGroupsRequest {
  std::vector<std::string> ids;
  bool is_disabled = false;
  std::string oper_id;
};
constexpr auto Fields(const DisableOrActiveGroupsRequest*) {
  using R = DisableOrActiveGroupsRequest;
  return std::tuple{rec::Json("ids", &R::ids), rec::Json("is_disabled", &R::is_disabled),
                    shared::OperatorHeader<R>()};
}

// create_by is the operator unless the group names its creator; either way only a decimal id.
Result<GroupResponse> CreateGroup(const app::Ctx& ctx, const CreateGroupRequest& req);
Result<GroupResponse> DeleteGroup(const app::Ctx& ctx, const DeleteGroupRequest& req);
Result<GroupResponse> GetGroupById(const app::Ctx& ctx, const GetGroupByIdRequest& req);
Result<GetDynamicGroupRuleIndexesResponse> GetDynamicGroupRuleIndexes(const app::Ctx& ctx, const app::NoRequest& req);
Result<GetGroupsByConditionResponse> GetGroupsByCondition(const app::Ctx& ctx, const GetGroupsByConditionRequest& req);
// Changes only the members `updates` carries; an empty text is a change, an empty rule is not.
Result<GroupResponse> UpdateGroup(const app::Ctx& ctx, const UpdateGroupRequest& req);
Status DisableOrActiveGroups(const app::Ctx& ctx, const DisableOrActiveGroupsRequest& req);

}  // namespace ubff::groups
