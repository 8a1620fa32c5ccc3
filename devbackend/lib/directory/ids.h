// Record ids: the decimal text of one 64-bit counter shared by every kind of record, so an id
// never names two things.
#pragma once

#include <atomic>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ubff::devbackend {

class IdGenerator {
 public:
  uint64_t Next() { return next_++; }

 private:
  std::atomic<uint64_t> next_{1};
};

// The number an id text stands for; none for anything but plain decimal digits.
inline std::optional<uint64_t> ParseId(std::string_view text) {
  uint64_t id = 0;
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace ubff::devbackend
