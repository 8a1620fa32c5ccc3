/*
 * Builds a table of setting keys and JSON texts, which SettingsService stores at construction and
 * the seed uses as its list of permitted keys.
 */
#include "devbackend/lib/directory/security_defaults.h"

namespace ubff::devbackend {

std::vector<std::pair<std::string, std::string>> DefaultSecuritySettings() {
  // The seed parses each value before merging into it, so every one must stay valid JSON.
  return {
      {"allowed_origins", R"("")"},
      {"cookie_settings", R"({"cookie_expire_in":1800})"},
      {"captcha_settings", R"({"captcha_length":4})"},
      {"login_settings",
       R"({"force_update_pwd":false,"login_anomaly_detection":{"login_fail_check":{"enabled":true,"limit":5,)"
       R"("time_interval":300},"login_fail_strategy":"accountLock","lock_duration":600,)"
       R"("self_unlock_account":{"enabled":false,"strategy":""}}})"},
      {"register_settings",
       R"({"register_disabled":false,"register_anomaly_detection":{"enabled":false,"limit":0,"time_interval":0}})"},
  };
}

}  // namespace ubff::devbackend
