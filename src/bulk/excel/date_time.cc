/*
 * Converts between a DateTime, whole seconds from 1970 plus nanoseconds, and the forms a date
 * takes in a workbook or in output. FromExcelSerial and ParseIsoDateTime build one and give
 * nullopt for input outside their rules; Rfc3339 and ToCivil split one into calendar fields. Both
 * readers leave the nanoseconds in 0..999999999, even before 1970, and the writers count on that
 * by adding them to the whole second.
 */
#include "bulk/excel/date_time.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>

namespace ubff::bulk::excel {
namespace {

using namespace std::chrono;

constexpr int64_t kMicrosPerDay = 86400LL * 1000000;
// Unix day 0 (1970-01-01) in both day counts.
constexpr int64_t kUnixEpochSerial1900 = 25569;
// A 1904 serial is 1462 less than the 1900 serial of the same day (25569 - 24107).
constexpr int64_t kUnixEpochSerial1904 = 24107;
// 9999-12-31, the last day Excel shows.
constexpr double kLastSerial1900 = 2958466;

// Reads exactly `n` digits, without sign or space. It checks the length itself, so a caller may
// ask past the end of the text; `out` has a meaning only after true.
bool Digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string Rfc3339(const DateTime& t) {
  const sys_seconds at{seconds(t.seconds)};
  // floor rather than a truncating cast keeps a time before 1970 on its own day: second -1 is
  // 23:59:59 of 1969-12-31.
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (t.nanos > 0) {
    std::string frac = fmt::format("{:09d}", t.nanos);
    // 500000000 is cut to "5", and 1000, padded to "000001000", to "000001". As nanos > 0, there
    // is a nonzero digit to stop at.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.' + frac;
  }
  return out + 'Z';
}

std::optional<DateTime> FromExcelSerial(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial >= kLastSerial1900) return std::nullopt;
  // Serial 45293.5 is 45293 - 25569 = 19724 days and a half, 2024-01-02T12:00:00Z. The range check
  // above keeps the product well inside int64_t.
  int64_t micros = std::llround(serial * kMicrosPerDay);
  int64_t epoch = date1904 ? kUnixEpochSerial1904 : kUnixEpochSerial1900;
  // Excel counts a 29 February 1900 that never was: its days before 1 March (serial 61) are one
  // later than the calendar's.
  if (!date1904 && serial < 60) epoch -= 1;
  micros -= epoch * kMicrosPerDay;
  // Rounds down for negative values too: -1 microsecond becomes second -1 and 999999000
  // nanoseconds, where plain division would leave the nanoseconds negative.
  const int64_t secs = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
  return DateTime{secs, static_cast<int32_t>((micros - secs * 1000000) * 1000)};
}

std::optional<DateTime> ParseIsoDateTime(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' || !Digits(s, 8, 2, d))
    return std::nullopt;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  size_t at = 10;
  int64_t nanos = 0;
  int64_t offset = 0;
  if (at < s.size()) {
    if ((s[at] != 'T' && s[at] != ' ') || !Digits(s, at + 1, 2, h) || s.size() < at + 9 || s[at + 3] != ':' ||
        !Digits(s, at + 4, 2, mi) || s[at + 6] != ':' || !Digits(s, at + 7, 2, sec) || h > 23 || mi > 59 || sec > 59)
      return std::nullopt;
    at += 9;
    if (at < s.size() && s[at] == '.') {
      ++at;
      int64_t scale = 100000000;
      const size_t first = at;
      // ".5" adds 5 * 100000000. After nine digits `scale` is 0, so further digits are accepted
      // but dropped, not rounded.
      for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, scale /= 10) nanos += (s[at] - '0') * scale;
      if (at == first) return std::nullopt;
    }
    if (at < s.size() && s[at] == 'Z') {
      ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
      int oh, om;
      if (s.size() != at + 6 || !Digits(s, at + 1, 2, oh) || s[at + 3] != ':' || !Digits(s, at + 4, 2, om))
        return std::nullopt;
      // "+02:00" gives 7200, which is subtracted below to reach UTC. Without a zone the offset
      // stays 0, so the text is read as UTC.
      offset = (s[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
      at += 6;
    }
  }
  if (at != s.size()) return std::nullopt;
  const int64_t secs = sys_days(ymd).time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + sec - offset;
  return DateTime{secs, static_cast<int32_t>(nanos)};
}

CivilTime ToCivil(const DateTime& t) {
  const sys_seconds at{seconds(t.seconds)};
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()), static_cast<double>(hms.seconds().count()) + t.nanos / 1e9};
}

}  // namespace ubff::bulk::excel
