/*
 * Parses duration text into nanoseconds by adding up number-and-unit pairs from left to right.
 * Whole numbers are held as 64-bit integers, and each multiplication or addition that could
 * overflow is tested beforehand; fractions go through floating point. Failures come back as a
 * short reason, to which the caller adds the field's name.
 */
#include "config/duration.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace ubff::config {
namespace {

using Nanos = int64_t;

// Nanoseconds per unit. The values must be non-zero, since the lookup below uses 0 for a name it
// did not find.
constexpr std::pair<std::string_view, Nanos> kUnits[] = {
    {"ns", 1},          {"us", 1'000},        {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},                                            // Greek mu
    {"ms", 1'000'000},  {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

constexpr std::string_view kUnitList = "ns, us, ms, s, m, h";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads leading digits into `value`; false when it overflows.
bool ReadDigits(std::string_view& s, Nanos& value, int& count) {
  value = 0;
  count = 0;
  while (!s.empty() && IsDigit(s.front())) {
    const int digit = s.front() - '0';
    // Tests value * 10 + digit against the maximum without computing it. The maximum ends in 5807,
    // so after 922337203685477580 a 7 still fits and an 8 is refused.
    if (value > (std::numeric_limits<Nanos>::max() - digit) / 10) return false;
    value = value * 10 + digit;
    ++count;
    s.remove_prefix(1);
  }
  return true;
}

}  // namespace

// For "1h30m" the loop runs twice: 3,600 s, then 1,800 s, giving 5,400 s in nanoseconds.
std::expected<std::chrono::nanoseconds, std::string> ParseDuration(std::string_view text) {
  const auto fail = [](std::string reason) { return std::unexpected(std::move(reason)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "-0" and "+0" pass too.
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return fail("empty");

  constexpr Nanos kMax = std::numeric_limits<Nanos>::max();
  Nanos total = 0;
  while (!s.empty()) {
    Nanos whole = 0;
    int whole_digits = 0;
    if (!ReadDigits(s, whole, whole_digits)) return fail("out of range");
    // Only the first 18 fraction digits count: beyond them nothing changes at nanosecond scale.
    Nanos fraction = 0;
    long double scale = 1;
    int fraction_digits = 0;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      while (!s.empty() && IsDigit(s.front())) {
        if (fraction_digits < 18) {
          fraction = fraction * 10 + (s.front() - '0');
          scale *= 10;
        }
        ++fraction_digits;
        s.remove_prefix(1);
      }
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, "." and "s" stop here.
    if (whole_digits == 0 && fraction_digits == 0) return fail("not a number with a unit");

    // The unit runs up to the next digit or point, which is what splits "1h30m". Spaces are not
    // skipped: "1 h" yields the unit " h", which is unknown.
    size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) ++unit_len;
    const std::string_view unit = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    if (unit.empty()) return fail("missing unit (one of " + std::string(kUnitList) + ")");
    Nanos per_unit = 0;
    for (const auto& [name, nanos] : kUnits) {
      if (name == unit) per_unit = nanos;
    }
    if (per_unit == 0) {
      return fail("unknown unit \"" + std::string(unit) + "\" (one of " + std::string(kUnitList) +
                  ")");
    }

    if (whole > kMax / per_unit) return fail("out of range");
    Nanos part = whole * per_unit;
    // In "1.5s" the fraction is 5 and the scale 10, so this adds 500,000,000 ns. The cast
    // truncates: "0.5ns" adds 0.
    const auto fraction_nanos =
        static_cast<Nanos>(static_cast<long double>(fraction) / scale * per_unit);
    // Compares with the room left below the maximum, so none of these sums can overflow.
    if (part > kMax - fraction_nanos || total > kMax - part - fraction_nanos) {
      return fail("out of range");
    }
    part += fraction_nanos;
    total += part;
  }
  // Checked last, so a malformed negative text reports its syntax error first. One that comes to
  // zero, such as "-0s", is accepted.
  if (negative && total != 0) return fail("negative");
  return std::chrono::nanoseconds{total};
}

}  // namespace ubff::config
