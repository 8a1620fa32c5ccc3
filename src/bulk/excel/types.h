// The values of workbooks: cells, rows, and the sheets of a category's template.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ubff::bulk::excel {

// A point in time, UTC.
struct DateTime {
  int64_t seconds = 0;
  int32_t nanos = 0;
  bool operator==(const DateTime&) const = default;
};

// Writing takes blank, text, integer, decimal, boolean and date-time cells. Reading gives text or
// date-time; a row map turns a text equal to one of its column's options into that option's
// position (int64_t).
using Cell = std::variant<std::monostate, std::string, int64_t, double, bool, DateTime>;
using Row = std::vector<Cell>;

struct Column {
  std::string key;                  // the record field the column fills
  std::string title;                // the column's cell in the title row
  std::vector<std::string> option;  // the values of its drop-down list, if any
};

struct Sheet {
  std::string sheet_name;
  std::vector<Column> columns;
  std::vector<Row> rows;  // written under the title row of a generated template
};

// The most rows a sheet holds (the format's limit).
inline constexpr uint32_t kMaxSheetRows = 1048576;

}  // namespace ubff::bulk::excel
