// The organization-membership family's route table, one line per route with its audit texts.
// Users appear by name, organizations by id.
#include "membership/routes.h"

#include <boost/algorithm/string/join.hpp>

#include "membership/membership.h"
#include "shared/user_lookup.h"

namespace ubff::membership {
namespace {

// The verb of a switch's audit texts: what the answered state says, both when it failed.
std::string SetOrUnset(bool ok, bool now_set) {
  // `now_set` counts only when `ok` is true, so a caller may pass false for a failed switch:
  // (false, false) gives "设置/取消", (true, false) gives "取消".
  if (!ok) return "设置/取消";
  return now_set ? "设置" : "取消";
}

}  // namespace

using app::Audit;
using app::Ctx;
using users::UserNames;

// Each entry binds a path and a handler name to one function of membership.h. The audit callback
// takes that function's request type, so the two change together.
void RegisterRoutes(app::RouteTable& t) {
  t.Post("/v2/user/user_organization_relation/add-users-to-organization", "AddUsersToOrganizationHandler",
         AddUsersToOrganization,
         Audit("向组织添加用户", [](const Ctx& ctx, const AddUsersToOrganizationRequest& r, const auto&) {
           // The organization id goes in as the client sent it, while the user ids pass through
           // UserNames, which needs the request's context.
           return "向组织" + r.organization_id + "添加用户[" + UserNames(ctx, r.user_ids) + "]";
         }));
  t.Post("/v2/user/user_organization_relation/remove-users-from-organization", "RemoveUsersFromOrganizationHandler",
         RemoveUsersFromOrganization,
         Audit("从组织移除用户", [](const Ctx& ctx, const RemoveUsersFromOrganizationRequest& r, const auto&) {
           // The remove request is an alias of the add request, so the compiler would accept
           // either function or either text here. Keep path, function and wording in step by hand.
           return "从组织" + r.organization_id + "移除用户[" + UserNames(ctx, r.user_ids) + "]";
         }));
  // The two reads are registered without an audit callback, since they change nothing.
  t.Post("/v2/user/user_organization_relation/get-user-organizations", "GetUserOrganizationsHandler", GetUserOrganizations);
  t.Post("/v2/user/user_organization_relation/get-organization-users", "GetOrganizationUsersHandler", GetOrganizationUsers);
  t.Post("/v2/user/user_organization_relation/change-organization-leaders", "ChangeOrganizationLeadersHandler",
         ChangeOrganizationLeaders,
         Audit("修改部门负责人", [](const Ctx& ctx, const ChangeOrganizationLeadersRequest& r, const auto&) {
           // The wording is "负责人为", not "添加", because `user_ids` replaces the whole set of
           // leaders.
           return "修改组织" + r.organization_id + "负责人为" + UserNames(ctx, r.user_ids);
         }));
  // The wording depends on which way the flag went, so this callback takes the typed result, where
  // the Audit callbacks leave theirs unused.
  t.Post("/v2/user/user_organization_relation/set-or-unset-user-primary-organization", "SetOrUnsetUserPrimaryOrganizationHandler",
         SetOrUnsetUserPrimaryOrganization,
         app::AuditEach([](const Ctx& ctx, const SetOrUnsetUserPrimaryOrganizationRequest& r,
                           const Result<SetOrUnsetUserPrimaryOrganizationResponse>& res) {
           // The `res &&` test comes first so that `primary` is not read from a failed result,
           // which holds no response.
           const std::string p = SetOrUnset(res.has_value(), res && res->primary);
           // One event with its title and its text. Clearing the flag for organization 7 gives the
           // title "取消用户主组织" and a text that starts with "取消" and ends in "主组织7".
           return app::AuditEvents{{p + "用户主组织", p + UserNames(ctx, {r.user_id}) + "主组织" + r.organization_id}};
         }));
  t.Post("/v2/user/user_organization_relation/set-or-unset-organization-leader", "SetOrUnsetOrganizationLeaderHandler",
         SetOrUnsetOrganizationLeader,
         app::AuditEach([](const Ctx& ctx, const SetOrUnsetOrganizationLeaderRequest& r,
                           const Result<SetOrUnsetOrganizationLeaderResponse>& res) {
           // The request type is shared with the primary-organization switch, but the response is
           // not: the state is in `is_leader` here.
           const std::string p = SetOrUnset(res.has_value(), res && res->is_leader);
           return app::AuditEvents{{p + "组织负责人", p + "组织" + r.organization_id + "负责人" + UserNames(ctx, {r.user_id})}};
         }));
  t.Post("/v2/user/user_organization_relation/change-user-organizations", "ChangeUserOrganizationsHandler",
         ChangeUserOrganizations,
         Audit("变更用户所属组织", [](const Ctx& ctx, const ChangeUserOrganizationsRequest& r, const auto&) {
           std::vector<std::string> ids;
           // Only the ids enter the text, in request order and with repeats kept: organizations 3
           // and 5 end it with "到3,5", and an empty list ends it with "到".
           for (const auto& o : r.relation_organizations) ids.push_back(o.organization_id);
           return "变更用户" + UserNames(ctx, {r.user_id}) + "所属组织到" + boost::algorithm::join(ids, ",");
         }));
  t.Post("/v2/user/user_organization_relation/move-organization-users", "MoveOrganizationUsersHandler",
         MoveOrganizationUsers,
         Audit("移动用户到其他组织", [](const Ctx& ctx, const MoveOrganizationUsersRequest& r, const auto&) {
           // Moving from organization 3 to 5 and 6 reads "从组织3移动用户…到组织5,6".
           return "从组织" + r.old_org_id + "移动用户" + UserNames(ctx, r.user_ids) + "到组织" +
                  boost::algorithm::join(r.new_org_ids, ",");
         }));
}

}  // namespace ubff::membership
