// Durations in configuration files: decimal numbers with a unit suffix, combinable
// ("300ms", "1.5s", "1h30m"); units ns, us (or µs), ms, s, m, h. "0" needs no unit.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace ubff::config {

// The duration, or why the text is not one. Negative durations are refused.
std::expected<std::chrono::nanoseconds, std::string> ParseDuration(std::string_view text);

}  // namespace ubff::config
