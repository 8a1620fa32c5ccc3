// Syntax checks on user data. Each matches the whole text: a match inside it is not enough.
#pragma once

#include <string>
#include <string_view>

namespace ubff::users {

bool IsValidEmail(std::string_view text);
// An eleven-digit mobile number, optionally behind "+86".
bool IsValidPhone(std::string_view text);

// An optional sign followed by decimal digits, within the signed 64-bit range.
bool IsBase10Int64(std::string_view text);
// Backends record an operator (create_by, update_by, delete_by) only as a decimal id: `id`
// when IsBase10Int64, else empty.
std::string OperatorIdOrEmpty(std::string_view id);

}  // namespace ubff::users
