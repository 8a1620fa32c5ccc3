// Redis keys of the session and single-sign-on key space, shared with the token service.
#pragma once

#include <string_view>

namespace ubff::sso {

inline constexpr std::string_view kUserTokenKey = "wuvo:user:token:";
inline constexpr std::string_view kAdminTokenKey = "wuvo:admin:token:";
inline constexpr std::string_view kAppTokenKey = "wuvo:app:token:";
inline constexpr std::string_view kAppRefreshTokenKey = "wuvo:app:refresh_token:";
inline constexpr std::string_view kAccountInfoKey = "wuvo:braskid:info:";
inline constexpr std::string_view kLockedAccountKey = "wuvo:user:locked_account:";

}  // namespace ubff::sso
