/*
 * Checks a password login, counts its failures and ends sessions. Login takes an attempt, then
 * decrypts and checks the password, and settles the attempt before it asks the token service for a
 * pair: a wrong password counts as failed, while an undecryptable password or any other result of
 * the check gives the attempt back. The count is kept per user name and client address, the lock
 * per user name alone. The logouts revoke through the token service, by token or by user and
 * device type.
 */
#include "sso/login.h"

#include "app/service_context.h"
#include "base/dictionary.h"
#include "base/error_codes.h"
#include "qix/svc/user/common.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "rt/runtime.h"
#include "shared/attempts.h"
#include "shared/security_settings.h"
#include "sso/device.h"
#include "sso/redis_keys.h"
#include "sso/tokens.h"

namespace ubff::sso {
namespace {

using qix::svc::user::TokenService;
using qix::svc::user::UserService;

constexpr std::string_view kLoginAttemptKey = "wuvo:user:login_attempt:";

// The limit on wrong passwords for one user name from one client address.
Result<shared::SecretAttempt> TakeLoginAttempt(const app::Ctx& ctx, const std::string& username, const std::string& client_address) {
  // The counter's key ends in user name and address, the lock's key in the user name only, so a
  // lock holds for the name whatever address it is tried from.
  return shared::SecretAttempt::Take(
      ctx, {std::string(kLoginAttemptKey) + username + ":" + client_address, std::string(kLockedAccountKey) + username},
      shared::ReadFailureLimit(ctx, "sso login"));
}

}  // namespace

// The number left is shown only from 5 down to 1: with 3 left the detail ends in ": 3", with 6
// left or no count at all the answer is plain PasswordWrong, and with 0 left it is the lock error.
// The missing count is tested first because the later lines dereference it.
Error GetErrorFromAllowAttempt(const std::optional<shared::FailureCount>& counted) {
  if (!counted || counted->remaining > 5) return errs::PasswordWrong;
  if (counted->remaining == 0) return errs::LoginFailuresLocked;
  return errs::PasswordWrong.WithDetail(
      {i18n::dict::RemainingAttempts(), i18n::New(": " + std::to_string(counted->remaining))});
}

app::Outcome<LoginResponse> Login(const app::Ctx& ctx, const LoginRequest& req) {
  const std::string client_address(ctx.Header("X-Forwarded-For"));
  // The attempt is taken before the password is checked: a locked account, or the attempt past the
  // limit, is refused without a check, so parallel guesses cannot outrun the count.
  auto attempt = TakeLoginAttempt(ctx, req.username, client_address);
  if (!attempt) {
    ctx.log.Errorf("{}", attempt.error().Verbose());
    return {Fail(errs::ServerInternal)};
  }
  if (attempt->Refused()) {
    ctx.log.Errorf("account has been locked, username: {}", req.username);
    return {Fail(errs::LoginFailuresLocked)};
  }
  auto password = rt::Compute(ctx.fiber(), [&] { return ctx.svc.Passwords->ForBackend(req.password); });
  if (!password) {
    // The password never reached the user service, so this try does not count against the user.
    attempt->GiveBack(ctx);
    ctx.log.Errorf("sso login failed, decrypt password err: {},", password.error().Verbose());
    return {Fail(errs::PasswordInvalid)};
  }
  qix::svc::user::CheckUserPasswordRequest check;
  check.set_name(req.username);
  check.set_password(*password);
  auto checked = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::CheckUserPassword, check);
  // Only this sub code counts as a wrong password; a call that failed in another way falls through
  // to the lines below.
  if (!checked && app::IsGrpcSubCode(checked.error(), qix::svc::user::ErrWrongPassword)) {
    const auto counted = attempt->Failed(ctx);
    // The count from before this failure is logged plus one: 2 earlier failures are logged as 3.
    if (counted) ctx.log.Infof("user: {} login failure time: {}", req.username, counted->before + 1);
    return {Fail(GetErrorFromAllowAttempt(counted))};
  }
  // Reached on success and on backend errors alike. It has to come before the error return, or an
  // outage of the user service would use up the user's attempts.
  attempt->GiveBack(ctx);
  if (!checked) return {Fail(checked.error())};
  auto lifetime = shared::GetAccessTokenExpire(ctx);
  if (!lifetime) return {Fail(lifetime.error())};
  qix::svc::user::GenerateUserTokenRequest gen;
  gen.set_user_id(checked->id());
  gen.mutable_generate_access_token()->set_expire_in(*lifetime);
  gen.mutable_generate_refresh_token()->set_expire_in(ctx.svc.Config.RefreshExpire);
  gen.mutable_device_info()->set_device_type(qix::svc::user::UnknownDevice);
  auto token = ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::GenerateUserToken, gen);
  if (!token) return {Fail(token.error())};
  app::Outcome<LoginResponse> out{LoginResponse{checked->id(), ToToken(token->token())}};
  out.headers.Set("X-Wuvo-User-Id", checked->id());
  return out;
}

Status Logout(const app::Ctx& ctx, const LogoutRequest& req) {
  // With neither token there is nothing to revoke, and the logout succeeds without a call.
  if (req.access_token.empty() && req.refresh_token.empty()) return {};
  qix::svc::user::RevokeTokenRequest revoke;
  revoke.set_access_token(req.access_token);
  revoke.set_refresh_token(req.refresh_token);
  revoke.set_token_type(qix::svc::user::UserToken);
  auto r = ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::RevokeToken, revoke);
  if (!r) return Fail(r.error());
  return {};
}

Status LogoutUsers(const app::Ctx& ctx, const LogoutUsersRequest& req) {
  auto r = RevokeUserSessions(ctx, req.user_ids, AllDeviceTypes());
  if (!r) return Fail(r.error());
  return {};
}

Result<LogoutSameDeviceTypeOnActiveResponse> LogoutSameDeviceTypeOnActive(const app::Ctx& ctx,
                                                                          const LogoutSameDeviceTypeOnActiveRequest& req) {
  // The device type is taken from this request's own User-Agent, not from its body.
  auto r = RevokeUserSessions(ctx, {req.user_id}, {GetDeviceFromUserAgent(ctx.Header("User-Agent"))});
  if (!r) return Fail(r.error());
  LogoutSameDeviceTypeOnActiveResponse resp;
  if (r->device_names_size() > 0) resp.device_names.emplace(r->device_names().begin(), r->device_names().end());
  return resp;
}

}  // namespace ubff::sso
