// The user-directory family's route table, one line per route with its audit texts.
#include "users/routes.h"

#include "users/credentials.h"
#include "users/lookup.h"
#include "users/queries.h"

namespace ubff::users {

using app::Audit;
using app::AuditFacts;
using app::AuditTexts;
using app::Ctx;

void RegisterRoutes(app::RouteTable& t) {
  // /v2/user/user: credentials and account settings
  t.Post("/v2/user/user/update-user-password", "UpdateUserPasswordHandler", UpdateUserPassword,
         Audit("修改密码", [](const Ctx& ctx, const UpdateUserPasswordRequest& r, const auto&) { return UserNames(ctx, {r.id}); }));
  t.Post("/v2/user/user/reset-user-password", "ResetUserPasswordHandler", ResetUserPassword,
         Audit("重置密码", [](const ResetUserPasswordRequest& r) { return r.id + "重置密码"; }));
  t.Post("/v2/user/user/check-user-force-change-password", "CheckUserForceChangePasswordHandler", CheckUserForceChangePassword);
  t.Get("/v2/user/user/get-security-questions", "GetSecurityQuestionsHandler", GetSecurityQuestions);
  t.Post("/v2/user/user/change-user-security-question-answers", "ChangeUserSecurityQuestionAnswersHandler",
         ChangeUserSecurityQuestionAnswers,
         Audit("设置密保问题", [](const Ctx& ctx, const SecurityQuestionAnswersRequest& r, const auto&) {
           return "设置" + UserNames(ctx, {r.id}) + "的密保问题";
         }));
  t.Post("/v2/user/user/get-user-security-questions", "GetUserSecurityQuestionsHandler", GetUserSecurityQuestions);
  t.Post("/v2/user/user/check-user-security-question-answers", "CheckUserSecurityQuestionAnswersHandler",
         CheckUserSecurityQuestionAnswers);
  t.Post("/v2/user/user/get-user-settings", "GetUserSettingsHandler", GetUserSettings);
  // A captcha type in the request, even an empty one, makes it a change of the captcha type.
  t.Post("/v2/user/user/update-user-settings", "UpdateUserSettingsHandler", UpdateUserSettings,
         []<class Req, class Resp>(const Ctx& ctx, const UpdateUserSettingsRequest& r, const Result<Resp>&, const AuditFacts&) {
           const std::string what = r.settings.captcha_type ? "验证码获取方式" : "账号配置";
           return AuditTexts{"修改" + what, "修改" + UserNames(ctx, {r.id}) + what};
         });

  // /v2/user/user: creation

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
}

}  // namespace ubff::users
