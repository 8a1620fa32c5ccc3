// A user's credentials outside the login: password change and reset, the forced-change check,
// security questions, and the per-user account settings kept in the user service's settings map.
// The routes that change a user's password, security answers or settings apply the modify
// permission rule: an integrated application changes only the users it created.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/ctx.h"
#include "app/outcome.h"
#include "base/result.h"
#include "http/record.h"
#include "shared/caller_headers.h"
#include "users/modify_permission.h"

namespace ubff::users {

// The per-user settings keys and how each is written.
inline constexpr std::string_view kForceChangePwdKey = "force_change_pwd";  // "true" or "false"
inline constexpr std::string_view kCaptchaTypeKey = "captcha_type";         // e.g. "sms", "email"

// Both passwords in transport form.
struct UpdateUserPasswordRequest {
  std::string id;
  std::string old_password;
  std::string new_password;
  std::string oper_id;
  std::string req_from;
  std::string app_key;
};
constexpr auto Fields(const UpdateUserPasswordRequest*) {
  using R = UpdateUserPasswordRequest;
  return std::tuple_cat(std::tuple{rec::Json("id", &R::id).OmitEmpty(), rec::Json("old_password", &R::old_password).OmitEmpty(),
                                   rec::Json("new_password", &R::new_password).OmitEmpty()},
                        shared::CallerHeaders<R>());
}

struct ResetUserPasswordRequest {
  std::string id;
  std::string password;  // transport form
  std::optional<bool> not_allow_same_password;
  std::optional<bool> force_change_password;
  std::string oper_id;
  std::string req_from;
  std::string app_key;
};
constexpr auto Fields(const ResetUserPasswordRequest*) {
  using R = ResetUserPasswordRequest;
  return std::tuple_cat(std::tuple{rec::Json("id", &R::id), rec::Json("password", &R::password),
                                   rec::Json("not_allow_same_password", &R::not_allow_same_password).Optional(),
                                   rec::Json("force_change_password", &R::force_change_password).Optional()},
                        shared::CallerHeaders<R>());
}

struct CheckUserForceChangePasswordRequest {
  std::string id;
};
constexpr auto Fields(const CheckUserForceChangePasswordRequest*) {
  return std::tuple{rec::Json("id", &CheckUserForceChangePasswordRequest::id)};
}

struct CheckUserForceChangePasswordResponse {
  bool force_change_password = false;
};
constexpr auto Fields(const CheckUserForceChangePasswordResponse*) {
  return std::tuple{rec::Json("force_change_password", &CheckUserForceChangePasswordResponse::force_change_password)};
}

struct SecurityQuestion {
  std::string id;
  std::string question;
};
constexpr auto Fields(const SecurityQuestion*) {
  return std::tuple{rec::Json("id", &SecurityQuestion::id).OmitEmpty(),
                    rec::Json("question", &SecurityQuestion::question).OmitEmpty()};
}

// The answer of both question listings.
struct SecurityQuestionsResponse {
  std::vector<SecurityQuestion> questions;
};
constexpr auto Fields(const SecurityQuestionsResponse*) {
  return std::tuple{rec::Json("questions", &SecurityQuestionsResponse::questions).OmitEmpty()};
}

struct GetUserSecurityQuestionsRequest {
  std::string id;
};
constexpr auto Fields(const GetUserSecurityQuestionsRequest*) {
  return std::tuple{rec::Json("id", &GetUserSecurityQuestionsRequest::id).OmitEmpty()};
}

struct SecurityQuestionAnswers {
  std::string question_id;
  std::string answer;
};
constexpr auto Fields(const SecurityQuestionAnswers*) {
  return std::tuple{rec::Json("question_id", &SecurityQuestionAnswers::question_id).OmitEmpty(),
                    rec::Json("answer", &SecurityQuestionAnswers::answer).OmitEmpty()};
}

// The request of both setting and checking the answers (the caller headers matter to the setting
// only). A null entry in the list does not bind.
struct SecurityQuestionAnswersRequest {
  std::string id;
  std::vector<SecurityQuestionAnswers> question_answers;
  std::string oper_id;
  std::string req_from;
  std::string app_key;
};
constexpr auto Fields(const SecurityQuestionAnswersRequest*) {
  using R = SecurityQuestionAnswersRequest;
  return std::tuple_cat(
      std::tuple{rec::Json("id", &R::id).OmitEmpty(), rec::Json("question_answers", &R::question_answers).OmitEmpty()},
      shared::CallerHeaders<R>());
}

// A settings change: an absent (or null) member is left as stored.
struct UserSettings {
  std::optional<bool> force_change_pwd;
  std::optional<std::string> captcha_type;
};
constexpr auto Fields(const UserSettings*) {
  return std::tuple{rec::Json("force_change_pwd", &UserSettings::force_change_pwd).Optional(),
                    rec::Json("captcha_type", &UserSettings::captcha_type).Optional()};
}

// Names the user like UserIdentity.
struct GetUserSettingsRequest {
  std::string id;
  std::string outer_id;
  std::string name;
};
constexpr auto Fields(const GetUserSettingsRequest*) {
  using R = GetUserSettingsRequest;
  return std::tuple{rec::Json("id", &R::id).Optional(), rec::Json("outer_id", &R::outer_id).Optional(),
                    rec::Json("name", &R::name).Optional()};
}

// The settings as they apply: both always written.
struct GetUserSettingsResponse {
  bool force_change_pwd = false;
  std::string captcha_type;
};
constexpr auto Fields(const GetUserSettingsResponse*) {
  return std::tuple{rec::Json("force_change_pwd", &GetUserSettingsResponse::force_change_pwd),
                    rec::Json("captcha_type", &GetUserSettingsResponse::captcha_type)};
}

struct UpdateUserSettingsRequest {
  std::string id;
  std::string outer_id;
  std::string name;
  UserSettings settings;
  std::string oper_id;
  std::string req_from;
  std::string app_key;
};
constexpr auto Fields(const UpdateUserSettingsRequest*) {
  using R = UpdateUserSettingsRequest;
  return std::tuple_cat(std::tuple{rec::Json("id", &R::id).Optional(), rec::Json("outer_id", &R::outer_id).Optional(),
                                   rec::Json("name", &R::name).Optional(), rec::Json("settings", &R::settings)},
                        shared::CallerHeaders<R>());
}

// The audit facts name the user when it was read (an application's request).
app::Outcome<void> UpdateUserPassword(const app::Ctx& ctx, const UpdateUserPasswordRequest& req);
Status ResetUserPassword(const app::Ctx& ctx, const ResetUserPasswordRequest& req);
Result<CheckUserForceChangePasswordResponse> CheckUserForceChangePassword(const app::Ctx& ctx,
                                                                          const CheckUserForceChangePasswordRequest& req);

Result<SecurityQuestionsResponse> GetSecurityQuestions(const app::Ctx& ctx, const app::NoRequest& req);
Result<SecurityQuestionsResponse> GetUserSecurityQuestions(const app::Ctx& ctx, const GetUserSecurityQuestionsRequest& req);
app::Outcome<void> ChangeUserSecurityQuestionAnswers(const app::Ctx& ctx, const SecurityQuestionAnswersRequest& req);
Status CheckUserSecurityQuestionAnswers(const app::Ctx& ctx, const SecurityQuestionAnswersRequest& req);

Result<GetUserSettingsResponse> GetUserSettings(const app::Ctx& ctx, const GetUserSettingsRequest& req);
app::Outcome<void> UpdateUserSettings(const app::Ctx& ctx, const UpdateUserSettingsRequest& req);

}  // namespace ubff::users
