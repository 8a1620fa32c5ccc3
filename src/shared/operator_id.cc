#include "shared/operator_id.h"

#include <charconv>
#include <cstdint>

namespace ubff::shared {

bool IsBase10Int64(std::string_view text) {
  // from_chars takes a minus sign but not a plus sign.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string OperatorIdOrEmpty(std::string_view id) { return IsBase10Int64(id) ? std::string(id) : std::string(); }

}  // namespace ubff::shared
