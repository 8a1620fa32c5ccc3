/*
 * Continues the trace named by a well-formed traceparent header, and starts a new one otherwise;
 * the span id is random either way.
 */
#include "http/trace.h"

#include <random>

namespace ubff::http {
namespace {

bool IsLowerHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  // An id of nothing but zeros is refused, as is an empty one.
  return !s.empty() && s.find_first_not_of('0') != std::string_view::npos;
}

std::string RandomHex(size_t chars) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(chars, '0');
  uint64_t bits = 0;
  for (size_t i = 0; i < chars; ++i) {
    // One 64-bit draw yields sixteen digits, so a trace id takes two.
    if (i % 16 == 0) bits = rng();
    out[i] = kDigits[bits & 0xf];
    bits >>= 4;
  }
  return out;
}

}  // namespace

TraceIds TraceFromHeader(std::string_view tp) {
  // version "-" trace-id "-" parent-id "-" flags
  if (tp.size() == 55 && tp[2] == '-' && tp[35] == '-' && tp[52] == '-' && IsLowerHex(tp.substr(3, 32)) &&
      IsLowerHex(tp.substr(36, 16)))
    return {std::string(tp.substr(3, 32)), RandomHex(16)};
  return {RandomHex(32), RandomHex(16)};
}

}  // namespace ubff::http
