// The group family's route table, one line per route with its audit texts.
#include "groups/routes.h"

#include <boost/algorithm/string/join.hpp>

#include "groups/groups.h"
#include "groups/membership.h"
#include "shared/user_lookup.h"

namespace ubff::groups {

using app::Audit;
using app::AuditFacts;
using app::AuditTexts;
using app::Ctx;

// Ties each path to a handler name and a function; the request and response types follow from the
// function's signature. Routes that change something also give audit texts, while the routes that
// only read give none.
void RegisterRoutes(app::RouteTable& t) {
  // The audit text uses the name from the request, since the new group's id is not known there.
  t.Post("/v2/user/group/create-group", "CreateGroupHandler", CreateGroup,
         Audit("创建用户组", [](const CreateGroupRequest& r) { return "新建" + r.group.name; }));
  // The request carries no name, so the id is what identifies the group in the audit text.
  t.Post("/v2/user/group/delete-group", "DeleteGroupHandler", DeleteGroup,
         Audit("删除用户组", [](const DeleteGroupRequest& r) { return "删除" + r.id; }));
  t.Post("/v2/user/group/get-dynamic-group-rule-indexes", "GetDynamicGroupRuleIndexesHandler", GetDynamicGroupRuleIndexes);
  t.Post("/v2/user/group/get-group-by-id", "GetGroupByIdHandler", GetGroupById);
  t.Post("/v2/user/group/get-groups-by-condition", "GetGroupsByConditionHandler", GetGroupsByCondition);
  t.Post("/v2/user/group/update-group", "UpdateGroupHandler", UpdateGroup,
         Audit("修改用户组信息", [](const UpdateGroupRequest& r) { return "修改" + r.id; }));
  // Written without the Audit helper because the event title itself depends on the request, where
  // Audit takes a fixed one. Disabling ids "7" and "9" gives the title 禁用用户组 and the text
  // 禁用用户组7,9.
  t.Post("/v2/user/group/disable-or-active-groups", "DisableOrActiveGroupsHandler", DisableOrActiveGroups,
         []<class Req, class Resp>(const Ctx&, const DisableOrActiveGroupsRequest& r, const Result<Resp>&, const AuditFacts&) {
           const std::string event = r.is_disabled ? "禁用用户组" : "启用用户组";
           return AuditTexts{event, event + boost::algorithm::join(r.ids, ",")};
         });
  // The members' names are looked up after the answer, for the audit text only.
  t.Post("/v2/user/group/add-users-to-group", "AddUsersToGroupHandler", AddUsersToGroup,
         Audit("添加用户到用户组", [](const Ctx& ctx, const GroupUsersRequest& r, const auto&) {
           return "添加用户[" + users::UserNames(ctx, r.user_ids) + "]到用户组" + r.group_id;
         }));
  // The names can still be found after a removal, because the lookup goes by user id and not by
  // membership.
  t.Post("/v2/user/group/remove-users-from-group", "RemoveUsersFromGroupHandler", RemoveUsersFromGroup,
         Audit("从用户组移除用户", [](const Ctx& ctx, const GroupUsersRequest& r, const auto&) {
           return "从用户组" + r.group_id + "移除用户[" + users::UserNames(ctx, r.user_ids) + "]";
         }));
  t.Post("/v2/user/group/get-group-users-by-condition", "GetGroupUsersByConditionHandler", GetGroupUsersByCondition);
  t.Post("/v2/user/group/get-user-groups", "GetUserGroupsHandler", GetUserGroups);
}

}  // namespace ubff::groups
