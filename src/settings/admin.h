// Administration of the security settings and the system administrator checks of the console.
#pragma once

#include <string>
#include <tuple>

#include "app/ctx.h"
#include "base/result.h"
#include "http/record.h"
#include "shared/caller_headers.h"
#include "shared/security_settings.h"

namespace ubff::settings {

struct GetSecuritySettingsResponse {
  shared::SecuritySettings settings;  // members whose keys are not stored are absent
};
constexpr auto Fields(const GetSecuritySettingsResponse*) {
  return std::tuple{rec::Json("settings", &GetSecuritySettingsResponse::settings)};
}

struct UpdateSecuritySettingsRequest {
  shared::SecuritySettings updates;  // each present member is merged into its stored value
  boost::json::value sent;        // "updates" as it came: which members it names, at any depth
  std::string oper_id;
};
constexpr auto Fields(const UpdateSecuritySettingsRequest*) {
  using R = UpdateSecuritySettingsRequest;
  return std::tuple{rec::Json("updates", &R::updates).KeyRequired(), rec::Json("updates", &R::sent).Optional(),
                    shared::OperatorHeader<R>()};
}

struct CheckSystemAdminRequest {
  std::string name;
};
constexpr auto Fields(const CheckSystemAdminRequest*) {
  return std::tuple{rec::Json("name", &CheckSystemAdminRequest::name).OmitEmpty()};
}

struct CheckSystemAdminPasswordRequest {
  std::string name;
  std::string password;  // as the console sends it; never logged
};
constexpr auto Fields(const CheckSystemAdminPasswordRequest*) {
  using R = CheckSystemAdminPasswordRequest;
  return std::tuple{rec::Json("name", &R::name).OmitEmpty(), rec::Json("password", &R::password).OmitEmpty()};
}

// The longest lifetime, lock or window accepted, in seconds (100 years): a lifetime is added to
// the current time in nanoseconds when a session is prolonged, and Redis refuses expiries whose
// milliseconds overflow, so larger values would break the readers.
inline constexpr uint64_t kMaxSettingSeconds = 100ull * 365 * 24 * 60 * 60;

Result<GetSecuritySettingsResponse> GetSecuritySettings(const app::Ctx& ctx, const app::NoRequest& req);
// ParamsWrong, with nothing written, for a lifetime, lock or window outside 0..kMaxSettingSeconds
// or an attempt limit that a signed 64-bit count cannot hold.
Status UpdateSecuritySettings(const app::Ctx& ctx, const UpdateSecuritySettingsRequest& req);
Status CheckSystemAdmin(const app::Ctx& ctx, const CheckSystemAdminRequest& req);
// Failed checks (a wrong name or password) from one client address ("X-Forwarded-For") are limited
// as the login settings limit wrong passwords: past the limit the check is refused with
// LoginFailuresLocked for the lock duration, without asking the settings service.
Status CheckSystemAdminPassword(const app::Ctx& ctx, const CheckSystemAdminPasswordRequest& req);

}  // namespace ubff::settings
