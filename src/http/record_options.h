// The values a member's `options` tag allows: "a|b|c", split on '|'. The binder refuses a value not
// among them and the API document lists them.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace ubff::rec {

inline std::vector<std::string_view> OptionValues(std::string_view options) {
  std::vector<std::string_view> values;
  for (size_t i = 0; i <= options.size();) {
    const size_t bar = std::min(options.find('|', i), options.size());
    values.push_back(options.substr(i, bar - i));
    i = bar + 1;
  }
  return values;
}

}  // namespace ubff::rec
