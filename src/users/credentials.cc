/*
 * Handles password changes and resets, security questions and per-user settings by turning each
 * request into calls to the user service. Operations that modify a user pass CheckModifyPermission
 * before they send the change, and passwords first go through PasswordForBackend. The operations
 * meet in the stored settings: a password change or reset writes the force_change_pwd key that
 * CheckUserForceChangePassword and GetUserSettings read later. Errors of the user service are
 * passed on to the caller, while a password that cannot be converted is logged and answered as
 * PasswordInvalid.
 */
#include "users/credentials.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "app/password.h"
#include "app/service_context.h"
#include "base/error_codes.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "rt/runtime.h"
#include "shared/operator_id.h"
#include "shared/security_settings.h"
#include "shared/user_lookup.h"

namespace ubff::users {
namespace {

namespace pb = qix::svc::user;
using pb::UserService;

// What the user service gets for a password in transport form.
Result<std::string> PasswordForBackend(const app::Ctx& ctx, const std::string& transported) {
  // The conversion's own error is returned here; ChangePassword and ResetUserPassword log its
  // details and give their callers only PasswordInvalid.
  return rt::Compute(ctx.fiber(), [&] { return ctx.svc.Passwords->ForBackend(transported); });
}

std::vector<SecurityQuestion> Questions(const google::protobuf::RepeatedPtrField<pb::SecurityQuestion>& questions) {
  std::vector<SecurityQuestion> out;
  out.reserve(questions.size());
  for (const auto& q : questions) out.push_back({q.id(), q.question()});
  return out;
}

// A template because setting and checking answers use two distinct protobuf types with the same
// setters. Answers are copied in request order, without removing duplicates or checking for empty
// ones.
template <class PbRequest>
PbRequest AnswersRequest(const SecurityQuestionAnswersRequest& req) {
  PbRequest out;
  out.set_id(req.id);
  for (const auto& a : req.question_answers) {
    auto* item = out.add_question_answers();
    item->set_question_id(a.question_id);
    item->set_answer(a.answer);
  }
  return out;
}

// The lenient reading of a stored flag: the usual spellings of true; anything else is false.
bool LenientBool(std::string_view text) {
  // The match is exact, with no trimming or case folding: "True" is true, but "tRUE" and "true "
  // are false.
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  return std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end();
}

// Expects the permission check to have been made by the caller. Both passwords are converted
// before anything is sent, so one that fails conversion leaves the stored password alone. The
// settings write comes last: if the service refuses the update, a pending forced change stays
// pending.
Status ChangePassword(const app::Ctx& ctx, const UpdateUserPasswordRequest& req) {
  auto old_password = PasswordForBackend(ctx, req.old_password);
  if (!old_password) {
    ctx.log.Errorf("UpdateUserPassword failed, decrypt old password err: {},", old_password.error().Verbose());
    return Fail(errs::PasswordInvalid);
  }
  auto new_password = PasswordForBackend(ctx, req.new_password);
  if (!new_password) {
    ctx.log.Errorf("UpdateUserPassword failed, decrypt new password err: {},", new_password.error().Verbose());
    return Fail(errs::PasswordInvalid);
  }
  pb::UpdateUserPasswordRequest update;
  update.set_id(req.id);
  update.set_old_password(std::move(*old_password));
  update.set_new_password(std::move(*new_password));
  auto updated = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::UpdateUserPassword, update);
  if (!updated) return Fail(updated.error());
  // The user has changed the password: no forced change is pending any more.
  return WriteUserSettings(ctx, req.id, {{kForceChangePwdKey, "false"}});
}

}  // namespace

app::Outcome<void> UpdateUserPassword(const app::Ctx& ctx, const UpdateUserPasswordRequest& req) {
  auto permitted = CheckModifyPermission(ctx, "UpdateUserPassword", req.id, req.req_from, req.app_key);
  if (!permitted) return {Fail(permitted.error())};
  // The audit facts are attached whatever ChangePassword returns, so a failed change can still
  // name its user. A refused permission returns earlier, without them.
  return {ChangePassword(ctx, req), {}, NamedIfRead(*permitted)};
}

// Unlike UpdateUserPassword, this needs no old password and returns a bare Status, so it hands no
// audit facts to its caller.
Status ResetUserPassword(const app::Ctx& ctx, const ResetUserPasswordRequest& req) {
  if (auto permitted = CheckModifyPermission(ctx, "ResetUserPassword", req.id, req.req_from, req.app_key); !permitted)
    return Fail(std::move(permitted.error()));
  auto password = PasswordForBackend(ctx, req.password);
  if (!password) {
    ctx.log.Errorf("ResetUserPassword failed, decrypt password err: {},", password.error().Verbose());
    return Fail(errs::PasswordInvalid);
  }
  pb::ResetUserPasswordRequest reset;
  reset.set_id(req.id);
  reset.set_new_password(std::move(*password));
  // The request's flag has the opposite sense of the service's: absent or false sends
  // ignore_same_password as true, and only an explicit true sends false.
  reset.set_ignore_same_password(!req.not_allow_same_password.value_or(false));
  reset.set_update_by(shared::OperatorIdOrEmpty(req.oper_id));
  auto done = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::ResetUserPassword, reset);
  if (!done) return Fail(done.error());
  // The key is written on every successful reset. Leaving force_change_password out therefore
  // stores "false" and clears a forced change set earlier, rather than keeping it.
  return WriteUserSettings(ctx, req.id, {{kForceChangePwdKey, req.force_change_password.value_or(false) ? "true" : "false"}});
}

// Decides in three steps: the user's own setting, then the global one, then whether a password
// update time is recorded. A stored "false" does not exempt the user: with the global setting on
// and no update time, the answer is still true.
Result<CheckUserForceChangePasswordResponse> CheckUserForceChangePassword(const app::Ctx& ctx,
                                                                          const CheckUserForceChangePasswordRequest& req) {
  pb::GetUserRequest get;
  get.set_id(req.id);
  auto user = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::GetUser, get);
  if (!user) return Fail(user.error());
  // The call can succeed and still carry no user, so this is tested apart from the call's error,
  // before the settings are read.
  if (!user->has_user()) {
    ctx.log.Errorf("CheckUserForceChangePassword failed, error: {}", errs::UserNotFound.Verbose());
    return Fail(errs::UserNotFound);
  }
  auto settings = ReadUserSettings(ctx, req.id);
  if (!settings) return Fail(settings.error());
  // Only the exact text an administrator's reset writes forces a change here.
  if (auto it = settings->find(std::string(kForceChangePwdKey)); it != settings->end() && it->second == "true") {
    ctx.log.Infof("checking user force change password, found setting for user {} force_change_pwd=true by administrator",
                  req.id);
    return CheckUserForceChangePasswordResponse{true};
  }
  auto global = shared::GetForceChangePwdSettings(ctx);
  if (!global) return Fail(global.error());
  ctx.log.Infof("checking user force change password, found global setting force_change_pwd={}", *global);
  // With the global setting off, the password's age is not looked at.
  if (!*global) return CheckUserForceChangePasswordResponse{false};
  const pb::User& u = user->user();
  // An unset time and one of zero seconds both count as never updated. With the global setting on,
  // seconds of 0 force a change, while any other value, however old, does not.
  if (u.has_pwd_update_time() && u.pwd_update_time().seconds() != 0) {
    ctx.log.Infof("checking user force change password, user {} last pwd_update_time: {}, no need for change", req.id,
                  u.pwd_update_time().ShortDebugString());
    return CheckUserForceChangePasswordResponse{false};
  }
  ctx.log.Infof("checking user force change password, user {} last pwd_update_time is null, need change", req.id);
  return CheckUserForceChangePasswordResponse{true};
}

Result<SecurityQuestionsResponse> GetSecurityQuestions(const app::Ctx& ctx, const app::NoRequest&) {
  auto r = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::GetSecurityQuestions, google::protobuf::Empty());
  if (!r) return Fail(r.error());
  return SecurityQuestionsResponse{Questions(r->questions())};
}

Result<SecurityQuestionsResponse> GetUserSecurityQuestions(const app::Ctx& ctx, const GetUserSecurityQuestionsRequest& req) {
  pb::GetUserSecurityQuestionsRequest get;
  get.set_id(req.id);
  auto r = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::GetUserSecurityQuestions, get);
  if (!r) return Fail(r.error());
  return SecurityQuestionsResponse{Questions(r->questions())};
}

app::Outcome<void> ChangeUserSecurityQuestionAnswers(const app::Ctx& ctx, const SecurityQuestionAnswersRequest& req) {
  auto permitted = CheckModifyPermission(ctx, "ChangeUserSecurityQuestionAnswers", req.id, req.req_from, req.app_key);
  if (!permitted) return {Fail(permitted.error())};
  // The audit facts are in place before the call, so a failure below replaces only the result and
  // the outcome keeps them.
  app::Outcome<void> out{{}, {}, NamedIfRead(*permitted)};
  auto r = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::ChangeUserSecurityQuestionAnswers,
                                 AnswersRequest<pb::ChangeUserSecurityQuestionAnswersRequest>(req));
  if (!r) out.result = Fail(r.error());
  return out;
}

// The verdict is the status of the call alone: success means accepted, and the response's content
// is not read. No permission check is made here.
Status CheckUserSecurityQuestionAnswers(const app::Ctx& ctx, const SecurityQuestionAnswersRequest& req) {
  auto r = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::CheckUserSecurityQuestionAnswers,
                                 AnswersRequest<pb::CheckUserSecurityQuestionAnswersRequest>(req));
  if (!r) return Fail(r.error());
  return {};
}

// The request may name the user by outer_id or name, so the settings are read under the id of the
// user found, not under req.id.
Result<GetUserSettingsResponse> GetUserSettings(const app::Ctx& ctx, const GetUserSettingsRequest& req) {
  auto user = FindUser(ctx, "GetUserSettings failed, GetUserByIdentity", req.id, req.outer_id, req.name);
  if (!user) return Fail(user.error());
  auto settings = ReadUserSettings(ctx, user->id());
  if (!settings) return Fail(settings.error());
  GetUserSettingsResponse resp;
  if (auto it = settings->find(std::string(kCaptchaTypeKey)); it != settings->end()) resp.captcha_type = it->second;
  // A stored empty value counts as no choice. Phone wins over email when the user has both; with
  // neither, captcha_type stays empty.
  if (resp.captcha_type.empty()) {
    // Where none was chosen, codes go where the user can receive them.
    if (!user->phone().empty()) resp.captcha_type = "sms";
    else if (!user->email().empty()) resp.captcha_type = "email";
  }
  // A stored "1" shows as true here, although CheckUserForceChangePassword acts only on the exact
  // text "true". A missing key leaves the default, false.
  if (auto it = settings->find(std::string(kForceChangePwdKey)); it != settings->end())
    resp.force_change_pwd = LenientBool(it->second);
  return resp;
}

app::Outcome<void> UpdateUserSettings(const app::Ctx& ctx, const UpdateUserSettingsRequest& req) {
  // The event names the user the request's id names: nobody when the request has no id.
  app::Outcome<void> out;
  // Set before the lookup, so it also holds when FindUser fails.
  if (req.id.empty()) out.audit.user_names = "";
  auto user = FindUser(ctx, "UpdateUserSettings failed, GetUserByIdentity", req.id, req.outer_id, req.name);
  if (!user) {
    out.result = Fail(user.error());
    return out;
  }
  if (!req.id.empty()) out.audit.user_names = NameOf(*user);
  // Checks the user already read, not the request's id, which may be empty. The audit name is set
  // above, so a refused request that carries an id still names its user.
  if (auto permitted = CheckModifyPermission(ctx, "UpdateUserSettings", *user, req.req_from, req.app_key); !permitted) {
    out.result = Fail(permitted.error());
    return out;
  }
  // The keys are views, so each must outlive the write; the constants used here do. The values are
  // owned strings.
  std::vector<std::pair<std::string_view, std::string>> updates;
  if (req.settings.force_change_pwd) updates.emplace_back(kForceChangePwdKey, *req.settings.force_change_pwd ? "true" : "false");
  // Empty text is treated like an absent member, so a request cannot blank a stored captcha type.
  if (req.settings.captcha_type && !req.settings.captcha_type->empty())
    updates.emplace_back(kCaptchaTypeKey, *req.settings.captcha_type);
  out.result = WriteUserSettings(ctx, user->id(), updates);
  return out;
}

}  // namespace ubff::users
