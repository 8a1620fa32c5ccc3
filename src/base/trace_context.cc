#include "base/trace_context.h"

#include <fmt/format.h>

#include <cstdint>
#include <random>

namespace ubff::tracing {
namespace {

// A "tracestate" longer than this is dropped rather than cut: a cut list could name a vendor
// with a wrong value. Far above the 32 members of the standard's own bound, and small enough
// that it never makes a backend call's metadata too large.
constexpr size_t kMaxStateBytes = 512;

bool IsLowerHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Lower-case hex and not all zeros: the standard's invalid id.
bool IsId(std::string_view s) { return !s.empty() && IsLowerHex(s) && s.find_first_not_of('0') != std::string_view::npos; }

bool IsPrintableAscii(std::string_view s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

std::string RandomHex(size_t chars) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(chars, '0');
  uint64_t bits = 0;
  for (size_t i = 0; i < chars; ++i) {
    if (i % 16 == 0) bits = rng();
    out[i] = kDigits[bits & 0xf];
    bits >>= 4;
  }
  return out;
}

}  // namespace

Context FromHeaders(std::string_view tp, std::string_view tracestate) {
  // version "-" trace-id "-" parent-id "-" flags; version ff is invalid.
  if (tp.size() == 55 && tp[2] == '-' && tp[35] == '-' && tp[52] == '-' && IsLowerHex(tp.substr(0, 2)) &&
      tp.substr(0, 2) != "ff" && IsId(tp.substr(3, 32)) && IsId(tp.substr(36, 16)) && IsLowerHex(tp.substr(53, 2))) {
    Context c{std::string(tp.substr(3, 32)), NewSpanId(), std::string(tp.substr(53, 2)), {}};
    if (tracestate.size() <= kMaxStateBytes && IsPrintableAscii(tracestate)) c.state = std::string(tracestate);
    return c;
  }
  return NewTrace();
}

Context NewTrace() { return {RandomHex(32), NewSpanId(), "01", {}}; }

std::string NewSpanId() { return RandomHex(16); }

std::string Traceparent(const Context& c) { return fmt::format("00-{}-{}-{}", c.trace_id, c.span_id, c.flags); }

std::string Traceresponse(const Context& c) { return fmt::format("00-{}-{}-01", c.trace_id, c.span_id); }

}  // namespace ubff::tracing
