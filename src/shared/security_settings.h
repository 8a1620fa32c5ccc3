// The administrator's security settings: five settings of type "Security" in the settings
// service, each a JSON document. The records below fix their keys and shapes (stored with every
// member written); the readers consult single values and ask the service on every call, so a
// change takes effect with the next request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/ctx.h"
#include "base/result.h"
#include "http/record.h"
#include "http/record_desc.h"
#include "http/record_json.h"

namespace ubff::shared {

inline constexpr std::string_view kSecuritySettingType = "Security";
inline constexpr std::string_view kCookieSettings = "cookie_settings";
inline constexpr std::string_view kLoginSettings = "login_settings";

struct CookieSettings {
  uint64_t cookie_expire_in = 0;  // session and access-token lifetime in seconds; 0: AccessExpire
};
constexpr auto Fields(const CookieSettings*) {
  return std::tuple{rec::Json("cookie_expire_in", &CookieSettings::cookie_expire_in).Optional()};
}

struct CaptchaSettings {
  uint64_t captcha_length = 0;
};
constexpr auto Fields(const CaptchaSettings*) {
  return std::tuple{rec::Json("captcha_length", &CaptchaSettings::captcha_length).Optional()};
}

struct FrequencyDetection {
  bool enabled = false;
  uint64_t limit = 0;          // number of events
  uint64_t time_interval = 0;  // window in seconds
};
constexpr auto Fields(const FrequencyDetection*) {
  return std::tuple{rec::Json("enabled", &FrequencyDetection::enabled).Optional(),
                    rec::Json("limit", &FrequencyDetection::limit).Optional(),
                    rec::Json("time_interval", &FrequencyDetection::time_interval).Optional()};
}

struct SelfUnlockAccount {
  bool enabled = false;
  std::string strategy;
};
constexpr auto Fields(const SelfUnlockAccount*) {
  return std::tuple{rec::Json("enabled", &SelfUnlockAccount::enabled).Optional(),
                    rec::Json("strategy", &SelfUnlockAccount::strategy).Optional()};
}

struct LoginAnomalyDetection {
  FrequencyDetection login_fail_check;
  std::string login_fail_strategy;  // only "accountLock" is acted on
  int64_t lock_duration = 0;        // seconds
  SelfUnlockAccount self_unlock_account;
};
constexpr auto Fields(const LoginAnomalyDetection*) {
  using L = LoginAnomalyDetection;
  return std::tuple{rec::Json("login_fail_check", &L::login_fail_check).Optional(),
                    rec::Json("login_fail_strategy", &L::login_fail_strategy).Optional(),
                    rec::Json("lock_duration", &L::lock_duration).Optional(),
                    rec::Json("self_unlock_account", &L::self_unlock_account).Optional()};
}

struct LoginSettings {
  bool force_update_pwd = false;
  LoginAnomalyDetection login_anomaly_detection;
};
constexpr auto Fields(const LoginSettings*) {
  return std::tuple{rec::Json("force_update_pwd", &LoginSettings::force_update_pwd).Optional(),
                    rec::Json("login_anomaly_detection", &LoginSettings::login_anomaly_detection).Optional()};
}

struct RegisterSettings {
  bool register_disabled = false;
  FrequencyDetection register_anomaly_detection;
};
constexpr auto Fields(const RegisterSettings*) {
  return std::tuple{rec::Json("register_disabled", &RegisterSettings::register_disabled).Optional(),
                    rec::Json("register_anomaly_detection", &RegisterSettings::register_anomaly_detection).Optional()};
}

// The whole set; an absent member is a key that is not stored (or not to be changed).
struct SecuritySettings {
  std::optional<std::string> allowed_origins;
  std::optional<CookieSettings> cookie_settings;
  std::optional<CaptchaSettings> captcha_settings;
  std::optional<LoginSettings> login_settings;
  std::optional<RegisterSettings> register_settings;
};
constexpr auto Fields(const SecuritySettings*) {
  using S = SecuritySettings;
  return std::tuple{
      rec::Json("allowed_origins", &S::allowed_origins).Optional().OmitEmpty().Desc("访问安全域设置"),
      rec::Json("cookie_settings", &S::cookie_settings).Optional().OmitEmpty().Desc("cookie过期时间"),
      rec::Json("captcha_settings", &S::captcha_settings).Optional().OmitEmpty().Desc("验证码设置"),
      rec::Json("login_settings", &S::login_settings).Optional().OmitEmpty().Desc("登录设置"),
      rec::Json("register_settings", &S::register_settings).Optional().OmitEmpty().Desc("注册设置")};
}

// The stored value text of one setting; "" when the service answers without a setting.
Result<std::string> GetSetting(const app::Ctx& ctx, std::string_view type, std::string_view key);

// The single-value readers. A failed call is their error; a missing member, or a value that is
// empty or not a JSON object, reads as 0 or false.
Result<uint64_t> GetCookieExpirationSettings(const app::Ctx& ctx);
// "cookie_expire_in" of a stored "cookie_settings" value (0 when it is missing or does not fit).
uint64_t CookieExpireIn(std::string_view stored_value);
// The cookie lifetime, or the configured AccessExpire where it is 0.
Result<int64_t> GetAccessTokenExpire(const app::Ctx& ctx);
Result<bool> GetForceChangePwdSettings(const app::Ctx& ctx);
// Fails also when "login_settings" holds no decodable "login_anomaly_detection".
Result<LoginAnomalyDetection> GetLoginAnomalyDetectionSettings(const app::Ctx& ctx);

// Stores each present member of `updates` in one call, even when none is present; `sent` is the
// update as it came (a JSON object), which says what it names. A record member is merged into
// its stored value member by member: a member the update names (at any depth) takes the
// update's value, one it leaves out keeps its stored value, or its zero value where none is
// stored (or the stored one does not fit). A string member is stored as sent. `oper_id` is
// recorded only when it is a decimal id.
// When a member is present the stored set is read first. The settings service has no
// conditional write, so updates are not serialised: one that lands between this read and this
// write loses, in the keys both wrote, the members it named and this update left out (the later
// write wins each key). Keys an update leaves out are never written by it.
Status WriteSecuritySettings(const app::Ctx& ctx, const SecuritySettings& updates, const boost::json::value& sent,
                             std::string_view oper_id);
// The stored set. Backend failures come back unchanged; a stored value that does not fit its
// member is a plain error.
Result<SecuritySettings> ReadSecuritySettings(const app::Ctx& ctx);

using rec::GetFieldDescIfNotNil;

}  // namespace ubff::shared
