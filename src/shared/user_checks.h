// Syntax checks on user data. Each matches the whole text: a match inside it is not enough.
#pragma once

#include <string_view>

namespace ubff::users {

bool IsValidEmail(std::string_view text);
// An eleven-digit mobile number, optionally behind "+86".
bool IsValidPhone(std::string_view text);

}  // namespace ubff::users
