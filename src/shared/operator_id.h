// Operator ids: the caller a change is recorded for, as the backends take it.
#pragma once

#include <string>
#include <string_view>

namespace ubff::shared {

// An optional sign followed by decimal digits, within the signed 64-bit range.
bool IsBase10Int64(std::string_view text);
// Backends record an operator (create_by, update_by, delete_by) only as a decimal id: `id`
// when IsBase10Int64, else empty.
std::string OperatorIdOrEmpty(std::string_view id);

}  // namespace ubff::shared
