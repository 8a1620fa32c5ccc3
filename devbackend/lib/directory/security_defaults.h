// The five "Security" settings as a fresh installation has them: each key with its JSON value,
// every member present, in the order the records declare them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ubff::devbackend {

inline constexpr std::string_view kSecurityType = "Security";

// Sessions of 30 minutes, 4-character captchas, no forced password change, accounts locked for
// 10 minutes after 5 failed logins within 5 minutes, registration open.
std::vector<std::pair<std::string, std::string>> DefaultSecuritySettings();

}  // namespace ubff::devbackend
