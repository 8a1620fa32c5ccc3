/*
 * Covers the three steps that turn spreadsheet cells into points in time: reading a day number,
 * reading ISO text, and telling from a number format whether a cell holds a date at all. Times are
 * compared through Rfc3339, so these tests also depend on its UTC output and its trimmed
 * fractions.
 */
#include <gtest/gtest.h>

#include "bulk/excel/date_styles.h"
#include "bulk/excel/date_time.h"

namespace ubff {
namespace {

using namespace bulk::excel;

// The fraction is the share of a day: 0.5 is noon, and .127835648145 * 86400 is 11045 seconds, or
// 03:04:05. The 1904 count runs 1462 days behind, so 24107 and 25569 are the same day.
TEST(FromExcelSerial, DayNumbersOfBothCountsToTheMicrosecond) {
  struct Case {
    double serial;
    bool date1904;
    const char* time;
  } cases[] = {
      {25569, false, "1970-01-01T00:00:00Z"},
      {45293.127835648145, false, "2024-01-02T03:04:05Z"},
      {45293.5, false, "2024-01-02T12:00:00Z"},
      {45293 + 0.5 / 86400, false, "2024-01-02T00:00:00.5Z"},
      {1, false, "1900-01-01T00:00:00Z"},  // before Excel's phantom 29 February 1900
      {59, false, "1900-02-28T00:00:00Z"},
      {61, false, "1900-03-01T00:00:00Z"},
      {0.75, false, "1899-12-31T18:00:00Z"},  // a time without a date
      {0, true, "1904-01-01T00:00:00Z"},
      {24107, true, "1970-01-01T00:00:00Z"},
      {2958465.5, false, "9999-12-31T12:00:00Z"},
  };
  for (const auto& c : cases) {
    const auto t = FromExcelSerial(c.serial, c.date1904);
    ASSERT_TRUE(t) << c.serial;
    EXPECT_EQ(Rfc3339(*t), c.time) << c.serial;
  }
  EXPECT_FALSE(FromExcelSerial(-1, false));
  // 2958465 is the last day of 9999; the next one is refused.
  EXPECT_FALSE(FromExcelSerial(2958466, false));
}

// An offset is subtracted to reach UTC: 03:04:05+08:00 is 19:04:05 on the day before.
TEST(ParseIsoDateTime, DatesAndDateTimesWithZonesOnly) {
  struct Case {
    const char* text;
    const char* time;  // null: not a date-time
  } cases[] = {
      {"2024-01-02", "2024-01-02T00:00:00Z"},
      {"2024-01-02T03:04:05", "2024-01-02T03:04:05Z"},
      {"2024-01-02 03:04:05.25Z", "2024-01-02T03:04:05.25Z"},
      {"2024-01-02T03:04:05+08:00", "2024-01-01T19:04:05Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
      {"2023-02-29", nullptr},
      {"2024-01-02T24:00:00", nullptr},
      {"2024-01-02T03:04", nullptr},
      {"2024-01-02T03:04:05.", nullptr},
      {"2024-01-02T03:04:05+8", nullptr},
      {"13812345678", nullptr},
  };
  for (const auto& c : cases) {
    const auto t = ParseIsoDateTime(c.text);
    if (!c.time) {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(Rfc3339(*t), c.time) << c.text;
  }
}

// Date letters count only as live format codes. Quoted text, a colour such as [Red], and a letter
// after a backslash or underscore are ignored, although [h] does count.
TEST(IsDateFormatCode, DatesAndTimesButNotNumbersOrText) {
  for (const char* code : {"yyyy-mm-dd", "yyyy/m/d", "h:mm", "[h]:mm:ss", "[$-409]d-mmm-yy", "[Red]yyyy;@",
                           "yyyy\"年\"m\"月\"d\"日\"", "mm:ss.0", "dddd"})
    EXPECT_TRUE(IsDateFormatCode(code)) << code;
  for (const char* code : {"General", "0.00", "#,##0", "0%", "0.00E+00", "@", "\"days\" 0", "[Red]0.0", "0;[Red]-0;\"d\"",
                           "\\d0", "_d0", ""})
    EXPECT_FALSE(IsDateFormatCode(code)) << code;
}

}  // namespace
}  // namespace ubff
