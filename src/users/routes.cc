// The user-directory family's route table, one line per route with its audit texts.
#include "users/routes.h"

#include <boost/algorithm/string/join.hpp>

#include "http/record_desc.h"
#include "shared/user_create.h"
#include "shared/user_lookup.h"
#include "users/credentials.h"
#include "users/maintenance.h"
#include "users/queries.h"

namespace ubff::users {
namespace {

// Codes other than 0, 1 and 2 give an empty string rather than an error, so the audit line built
// from it simply ends after "为".
std::string EmployStatusText(int32_t status) {
  switch (status) {
    case 0: return "未入职";
    case 1: return "在职";
    case 2: return "离职";
    default: return "";
  }
}

}  // namespace

using app::Audit;
using app::AuditFacts;
using app::AuditTexts;
using app::Ctx;

// Binds each path to a handler name and a handler function; a fourth argument, where present,
// builds the audit texts. Its lambdas come in three shapes: the request alone, the request with
// the result, or context, request, result and facts. A route given no fourth argument, such as the
// lookups, registers no audit text here. Text that needs the outcome of the call must use a shape
// that receives the result.
void RegisterRoutes(app::RouteTable& t) {
  // /v2/user/user: credentials and account settings
  t.Post("/v2/user/user/update-user-password", "UpdateUserPasswordHandler", UpdateUserPassword,
         Audit("修改密码", [](const Ctx& ctx, const UpdateUserPasswordRequest& r, const auto&, const AuditFacts& facts) {
           // UserNames takes a list of ids, so a single id is wrapped in braces; the bulk routes
           // below pass their whole list to it.
           return UserNames(ctx, facts, {r.id});
         }));
  t.Post("/v2/user/user/reset-user-password", "ResetUserPasswordHandler", ResetUserPassword,
         Audit("重置密码", [](const ResetUserPasswordRequest& r) { return r.id + "重置密码"; }));
  t.Post("/v2/user/user/check-user-force-change-password", "CheckUserForceChangePasswordHandler", CheckUserForceChangePassword);
  t.Get("/v2/user/user/get-security-questions", "GetSecurityQuestionsHandler", GetSecurityQuestions);
  t.Post("/v2/user/user/change-user-security-question-answers", "ChangeUserSecurityQuestionAnswersHandler",
         ChangeUserSecurityQuestionAnswers,
         Audit("设置密保问题", [](const Ctx& ctx, const SecurityQuestionAnswersRequest& r, const auto&, const AuditFacts& facts) {
           return "设置" + UserNames(ctx, facts, {r.id}) + "的密保问题";
         }));
  t.Post("/v2/user/user/get-user-security-questions", "GetUserSecurityQuestionsHandler", GetUserSecurityQuestions);
  t.Post("/v2/user/user/check-user-security-question-answers", "CheckUserSecurityQuestionAnswersHandler",
         CheckUserSecurityQuestionAnswers);
  t.Post("/v2/user/user/get-user-settings", "GetUserSettingsHandler", GetUserSettings);
  // A captcha type in the request, even an empty one, makes it a change of the captcha type.
  t.Post("/v2/user/user/update-user-settings", "UpdateUserSettingsHandler", UpdateUserSettings,
         []<class Req, class Resp>(const Ctx& ctx, const UpdateUserSettingsRequest& r, const Result<Resp>&, const AuditFacts& facts) {
           // The same wording goes into both the title and the detail, so the title depends on the
           // request. That is why this route returns AuditTexts itself instead of using Audit with
           // a fixed title. With a captcha type present the title is "修改验证码获取方式", without one it
           // is "修改账号配置".
           const std::string what = r.settings.captcha_type ? "验证码获取方式" : "账号配置";
           return AuditTexts{"修改" + what, "修改" + UserNames(ctx, facts, {r.id}) + what};
         });

  // /v2/user/user: creation
  t.Post("/v2/user/user/create-user", "CreateUserHandler", CreateUser,
         Audit("创建用户", [](const Ctx&, const auto&, const auto&, const AuditFacts& facts) { return "新建用户" + facts.user_names.value_or(""); }));
  t.Post("/v2/user/user/batch-create-users", "BatchCreateUsersHandler", BatchCreateUsers,
         Audit("创建用户", [](const BatchCreateUsersRequest& r) {
           // The names come from the request, not from the result, so the text lists what was
           // asked for. Two users "a" and "b" give "新建用户[a,b]", and an empty list gives "新建用户[]".
           std::vector<std::string> names;
           for (const auto& u : r.users) names.push_back(u.name);
           return "新建用户[" + boost::algorithm::join(names, ",") + "]";
         }));

  // /v2/user/user: queries
  t.Post("/v2/user/user/get-user-by-id", "GetUserByIdHandler", GetUserById);
  t.Post("/v2/user/user/get-user-by-name", "GetUserByNameHandler", GetUserByName);
  t.Post("/v2/user/user/get-user-by-email", "GetUserByEmailHandler", GetUserByEmail);
  t.Post("/v2/user/user/get-user-by-phone", "GetUserByPhoneHandler", GetUserByPhone);
  t.Post("/v2/user/user/get-user-by-unknown-identity", "GetUserByUnknownIdentityHandler", GetUserByUnknownIdentity);
  t.Post<BatchGetUsersRequest>("/v2/user/user/batch-get-users", "BatchGetUsersHandler", BatchGetUsers);
  t.Post("/v2/user/user/get-users-by-condition", "GetUsersByConditionHandler", GetUsersByCondition);
  t.Post("/v2/user/user/get-users-without-application-auth", "GetUsersWithoutApplicationAuthHandler",
         GetUsersWithoutApplicationAuth);

  // /v2/user/user: maintenance
  t.Delete("/v2/user/user/delete-user", "DeleteUserHandler", DeleteUser,
           Audit("删除用户", [](const DeleteUserRequest& r, const Result<DeleteUserResponse>& res) {
             // The name is known only from the response, so a failed call, or a response with no
             // user in it, falls back to the requested id. The result has to be tested before it
             // is dereferenced, which the order of the conditions ensures.
             const std::string name = res && res->user ? res->user->name : r.id;
             return "删除用户[" + name + "],原因[" + r.reason + "] ";
           }));
  t.Post("/v2/user/user/batch-delete-users", "BatchDeleteUsersHandler", BatchDeleteUsers,
         Audit("删除用户", [](const Ctx&, const BatchDeleteUsersRequest& r, const auto&, const AuditFacts& facts) {
           // The names are read from the facts alone; when the facts hold none, the brackets stay
           // empty and the reason still follows.
           return "删除用户[" + facts.user_names.value_or("") + "],原因[" + r.reason + "] ";
         }));
  t.Post("/v2/user/user/disable-users", "DisableUsersHandler", DisableUsers,
         Audit("锁定账号", [](const Ctx& ctx, const DisableUsersRequest& r, const auto&, const AuditFacts& facts) {
           return "锁定[" + UserNames(ctx, facts, r.ids) + "], 原因:" + r.reason + " " + r.reason_detail;
         }));
  t.Post("/v2/user/user/active-users", "ActiveUsersHandler", ActiveUsers,
         Audit("恢复账号", [](const Ctx& ctx, const ActiveUsersRequest& r, const auto&, const AuditFacts& facts) {
           return "恢复[" + UserNames(ctx, facts, r.ids) + "]";
         }));
  // One request can yield two audit events here, which is why AuditEach and a list are used. A
  // successful change to status 2 gives "锁定账号" first and "修改在职状态" second; any other status, or a
  // failed call, gives only the second.
  t.Post("/v2/user/user/update-user-employ-status", "UpdateUserEmployStatusHandler", UpdateUserEmployStatus,
         app::AuditEach([](const Ctx& ctx, const UpdateUserEmployStatusRequest& r, const Status& res, const AuditFacts& facts) {
           const std::string name = UserNames(ctx, facts, {r.id});
           app::AuditEvents events;
           // The lock is reported only when the call succeeded, while the status change below is
           // reported either way.
           if (res && r.employ_status == 2) events.push_back({"锁定账号", "锁定" + name + ", 原因:离职"});
           events.push_back({"修改在职状态", "修改" + name + "为" + EmployStatusText(r.employ_status)});
           return events;
         }));
  t.Post("/v2/user/user/check-allow-change-name", "CheckAllowChangeNameHandler", CheckAllowChangeName);
  t.Post("/v2/user/user/update-user-base-info", "UpdateUserBaseInfoHandler", UpdateUserBaseInfo,
         Audit("更新用户基本信息", [](const UpdateUserBaseInfoRequest& r, const Result<UpdateUserResponse>& res) {
           std::string who;
           // On success the name in the response wins, with the requested name standing in when
           // the response has no user. On failure the id, the name and the operator id from the
           // request are put together instead. The descriptions of the fields present in the
           // updates follow, separated by commas.
           if (res) who = res->user ? res->user->name : r.name;
           else who = r.id + r.name + r.oper_id;
           return "修改用户" + who + boost::algorithm::join(rec::GetFieldDescIfNotNil(r.updates), ",");
         }));
}

}  // namespace ubff::users
