/*
 * Serves the security settings and the system administrator checks. Reading and writing go through
 * the shared settings functions, with new values range-checked before anything is written. The two
 * administrator checks are passed to the settings service over gRPC; the password check is also
 * wrapped in a counted attempt, which is taken first and then either marked failed or given back,
 * depending on the service's answer.
 */
#include "settings/admin.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "app/responser.h"
#include "app/service_context.h"
#include "base/error_codes.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/user/common.pb.h"
#include "shared/attempts.h"

namespace ubff::settings {
namespace {

namespace pb = qix::svc::settings;

// Failed administrator-password checks are counted per client address, under the login settings'
// limit, so that the check cannot serve as a free guessing oracle.
constexpr std::string_view kAdminPasswordAttemptKey = "wuvo:settings:admin_password_attempt:";
constexpr std::string_view kAdminPasswordLockKey = "wuvo:settings:admin_password_locked:";

// The member of `updates` whose value would break what reads it, if any.
std::optional<std::string_view> OutOfRange(const shared::SecuritySettings& updates) {
  // Only the first member out of range is named, and groups absent from the update are not
  // checked. The returned views point at string literals, so they outlive the call.
  if (updates.cookie_settings && updates.cookie_settings->cookie_expire_in > kMaxSettingSeconds)
    return "cookie_settings.cookie_expire_in";
  if (updates.login_settings) {
    const shared::LoginAnomalyDetection& d = updates.login_settings->login_anomaly_detection;
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
    if (d.lock_duration < 0 || static_cast<uint64_t>(d.lock_duration) > kMaxSettingSeconds)
      return "login_settings.login_anomaly_detection.lock_duration";
    if (d.login_fail_check.time_interval > kMaxSettingSeconds)
      return "login_settings.login_anomaly_detection.login_fail_check.time_interval";
    // The login counts failures in signed 64-bit numbers.
    if (d.login_fail_check.limit > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return "login_settings.login_anomaly_detection.login_fail_check.limit";
  }
  return std::nullopt;
}

}  // namespace

Result<GetSecuritySettingsResponse> GetSecuritySettings(const app::Ctx& ctx, const app::NoRequest&) {
  auto read = shared::ReadSecuritySettings(ctx);
  if (!read) {
    // A backend error reaches the caller as it is; any other is logged in full and answered with
    // the general ServerInternal.
    if (read.error().IsBackend()) return Fail(read.error());
    ctx.log.Errorf("GetSecuritySettings failed, parse error: {}", read.error().Verbose());
    return Fail(errs::ServerInternal);
  }
  return GetSecuritySettingsResponse{std::move(*read)};
}

Status UpdateSecuritySettings(const app::Ctx& ctx, const UpdateSecuritySettingsRequest& req) {
  if (auto member = OutOfRange(req.updates)) {
    const Error err = errs::ParamsWrong.WithDetail({std::string(*member)});
    ctx.log.Errorf("UpdateSecuritySettings failed, error: {}", err.Verbose());
    return Fail(err);
  }
  return shared::WriteSecuritySettings(ctx, req.updates, req.sent, req.oper_id);
}

Status CheckSystemAdmin(const app::Ctx& ctx, const CheckSystemAdminRequest& req) {
  pb::CheckSystemAdminRequest call;
  call.set_name(req.name);
  // The reply's content is not read: a call that succeeds is the yes.
  auto r = ctx.svc.SettingsRpc->Call(ctx.call, &pb::SettingsService::Stub::async::CheckSystemAdmin, call);
  if (!r) return Fail(r.error());
  return {};
}

Status CheckSystemAdminPassword(const app::Ctx& ctx, const CheckSystemAdminPasswordRequest& req) {
  const std::string client_address(ctx.Header("X-Forwarded-For"));
  auto attempt = shared::SecretAttempt::Take(
      ctx, {std::string(kAdminPasswordAttemptKey) + client_address, std::string(kAdminPasswordLockKey) + client_address},
      shared::ReadFailureLimit(ctx, "CheckSystemAdminPassword"));
  // Without an attempt to count against, the check ends here and the password is not sent on.
  if (!attempt) {
    ctx.log.Errorf("{}", attempt.error().Verbose());
    return Fail(errs::ServerInternal);
  }
  if (attempt->Refused()) {
    ctx.log.Errorf("CheckSystemAdminPassword refused: too many failed checks from client address {}", client_address);
    return Fail(errs::LoginFailuresLocked);
  }
  pb::CheckSystemAdminPasswordRequest call;
  call.set_name(req.name);
  call.set_password(req.password);  // as received: the console does not transport-encrypt it
  auto r = ctx.svc.SettingsRpc->Call(ctx.call, &pb::SettingsService::Stub::async::CheckSystemAdminPassword, call);
  // Only these two answers count as guesses. If the count shows none remaining, the caller hears
  // of the lock at once; with some left, or if counting itself failed, it gets the service's own
  // error.
  if (!r && (app::IsGrpcSubCode(r.error(), qix::svc::user::ErrWrongPassword) ||
             app::IsGrpcSubCode(r.error(), qix::svc::user::ErrSystemAdminNotFound))) {
    // A wrong name or password is a failed guess.
    if (const auto counted = attempt->Failed(ctx); counted && counted->remaining == 0)
      return Fail(errs::LoginFailuresLocked);
    return Fail(r.error());
  }
  // Reached on success and on errors that say nothing about the password, such as a failed call,
  // so neither uses up the client's limit.
  attempt->GiveBack(ctx);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace ubff::settings
