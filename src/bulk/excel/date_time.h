// Date-times as workbooks store them (Excel serial day numbers, ISO 8601 texts) and as RFC 3339
// text. All UTC.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bulk/excel/types.h"

namespace ubff::bulk::excel {

// "2024-01-02T03:04:05Z", with as many fraction digits as the nanoseconds need.
std::string Rfc3339(const DateTime& t);

// The time a serial day number stands for, to the microsecond; nullopt outside Excel's range
// (before its day 0 or after 9999-12-31). `date1904`: the workbook counts days from 1904.
std::optional<DateTime> FromExcelSerial(double serial, bool date1904);

// An ISO 8601 date or date-time ("2024-01-02", "2024-01-02T03:04:05.5", with "Z" or an offset);
// nullopt for anything else.
std::optional<DateTime> ParseIsoDateTime(std::string_view text);

// The calendar fields of a time, for writers that take them.
struct CivilTime {
  int year, month, day, hour, minute;
  double second;
};
CivilTime ToCivil(const DateTime& t);

}  // namespace ubff::bulk::excel
