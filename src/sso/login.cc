#include "sso/login.h"

#include <chrono>

#include "app/service_context.h"
#include "base/dictionary.h"
#include "base/encoding.h"
#include "base/error_codes.h"
#include "qix/svc/user/common.pb.h"
#include "sso/device.h"
#include "sso/redis_keys.h"
#include "sso/security_settings.h"
#include "sso/tokens.h"
#include "rt/runtime.h"

namespace ubff::sso {
namespace {

using qix::svc::user::TokenService;
using qix::svc::user::UserService;

constexpr std::string_view kLoginAttemptKey = "wuvo:user:login_attempt:";

// Counts one failure and, at the limit, locks the account, in one step on the server so that
// concurrent failures cannot all read the same count. Each failure is a member of its own (its
// score the failure's second), so failures within one second all count.
// KEYS: attempts, lock. ARGV: now, window, limit, lock seconds, member.
constexpr std::string_view kCountFailureScript = R"lua(
local now, window, limit, lock = tonumber(ARGV[1]), tonumber(ARGV[2]), tonumber(ARGV[3]), tonumber(ARGV[4])
local count = redis.call('ZCOUNT', KEYS[1], now - window, now)
if count < limit then
  redis.call('ZADD', KEYS[1], now, ARGV[5])
  redis.call('EXPIRE', KEYS[1], window)
  return {count, limit - count}
end
if lock > 0 then
  redis.call('SET', KEYS[2], '1', 'EX', lock)
else
  redis.call('SET', KEYS[2], '1')
end
redis.call('DEL', KEYS[1])
return {count, 0}
)lua";

}  // namespace

Error GetErrorFromAllowAttempt(int64_t remaining) {
  if (remaining == 0) return errs::LoginFailuresLocked;
  if (remaining < 0 || remaining > 5) return errs::PasswordWrong;
  return errs::PasswordWrong.WithDetail({i18n::dict::RemainingAttempts(), i18n::New(": " + std::to_string(remaining))});
}

int64_t HandleLoginDetection(const app::Ctx& ctx, const std::string& username, const std::string& client_address) {
  auto settings = GetLoginAnomalyDetectionSettings(ctx);
  if (!settings) {
    ctx.log.Errorf("sso login, get login detection setting err: {}", settings.error().Verbose());
    return -1;
  }
  if (!settings->login_fail_check.enabled || settings->login_fail_strategy != "accountLock") return -1;
  const int64_t window = static_cast<int64_t>(settings->login_fail_check.time_interval);
  const int64_t limit = static_cast<int64_t>(settings->login_fail_check.limit);
  const int64_t lock = settings->lock_duration;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string key = std::string(kLoginAttemptKey) + username + ":" + client_address;
  auto reply = ctx.svc.Redis->Eval(ctx.fiber(),
      kCountFailureScript, {key, std::string(kLockedAccountKey) + username},
      {std::to_string(now), std::to_string(window), std::to_string(limit), std::to_string(lock), std::to_string(now) + ":" + NewUuid()});
  if (!reply || reply->type != redis::Reply::Type::Array || reply->elements.size() != 2) {
    ctx.log.Errorf("redis pipe err: {}", reply ? std::string("unexpected reply") : reply.error().Verbose());
    return -1;
  }
  ctx.log.Infof("user: {} login failure time: {}", username, reply->elements[0].integer + 1);
  return reply->elements[1].integer;
}

app::Outcome<LoginResponse> Login(const app::Ctx& ctx, const LoginRequest& req) {
  const std::string client_address(ctx.Header("X-Forwarded-For"));
  // A locked account is refused whatever the password, and the attempt is not counted.
  auto locked = ctx.svc.Redis->Get(ctx.fiber(), std::string(kLockedAccountKey) + req.username);
  if (!locked) {
    ctx.log.Errorf("{}", locked.error().Verbose());
    return {Fail(errs::ServerInternal)};
  }
  if (*locked) {
    ctx.log.Errorf("account has been locked, username: {}", req.username);
    return {Fail(errs::LoginFailuresLocked)};
  }
  auto password = rt::Compute(ctx.fiber(), [&] { return ctx.svc.Passwords->ForBackend(req.password); });
  if (!password) {
    ctx.log.Errorf("sso login failed, decrypt password err: {},", password.error().Verbose());
    return {Fail(errs::PasswordInvalid)};
  }
  qix::svc::user::CheckUserPasswordRequest check;
  check.set_name(req.username);
  check.set_password(*password);
  auto checked = ctx.svc.UserRpc->Call(ctx.rc, &UserService::Stub::async::CheckUserPassword, check);
  if (!checked) {
    if (app::IsGrpcSubCode(checked.error(), qix::svc::user::ErrWrongPassword))
      return {Fail(GetErrorFromAllowAttempt(HandleLoginDetection(ctx, req.username, client_address)))};
    return {Fail(checked.error())};
  }
  auto lifetime = GetAccessTokenExpire(ctx);
  if (!lifetime) return {Fail(lifetime.error())};
  qix::svc::user::GenerateUserTokenRequest gen;
  gen.set_user_id(checked->id());
  gen.mutable_generate_access_token()->set_expire_in(*lifetime);
  gen.mutable_generate_refresh_token()->set_expire_in(ctx.svc.Config.RefreshExpire);
  gen.mutable_device_info()->set_device_type(qix::svc::user::UnknownDevice);
  auto token = ctx.svc.TokenRpc->Call(ctx.rc, &TokenService::Stub::async::GenerateUserToken, gen);
  if (!token) return {Fail(token.error())};
  app::Outcome<LoginResponse> out{LoginResponse{checked->id(), ToToken(token->token())}};
  out.headers.Set("X-Wuvo-User-Id", checked->id());
  return out;
}

Status Logout(const app::Ctx& ctx, const LogoutRequest& req) {
  if (req.access_token.empty() && req.refresh_token.empty()) return {};
  qix::svc::user::RevokeTokenRequest revoke;
  revoke.set_access_token(req.access_token);
  revoke.set_refresh_token(req.refresh_token);
  revoke.set_token_type(qix::svc::user::UserToken);
  auto r = ctx.svc.TokenRpc->Call(ctx.rc, &TokenService::Stub::async::RevokeToken, revoke);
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
  auto r = RevokeUserSessions(ctx, {req.user_id}, {GetDeviceFromUserAgent(ctx.Header("User-Agent"))});
  if (!r) return Fail(r.error());
  LogoutSameDeviceTypeOnActiveResponse resp;
  if (r->device_names_size() > 0) resp.device_names.emplace(r->device_names().begin(), r->device_names().end());
  return resp;
}

}  // namespace ubff::sso
