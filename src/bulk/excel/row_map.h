// One data row of an imported sheet as its columns' keys and values.
#pragma once

#include <boost/json/object.hpp>

#include <string>
#include <utility>
#include <vector>

#include "bulk/excel/types.h"

namespace ubff::bulk::excel {

// Column key -> value, in column order, each key once. Values are texts, date-times, or (for a
// column with options) the position of the option the text equals.
using RowMap = std::vector<std::pair<std::string, Cell>>;

// The row as a JSON object; date-times as RFC 3339 texts.
boost::json::object RowMapToJson(const RowMap& row);

// Every value is empty text: a blank row.
bool IsBlank(const RowMap& row);

}  // namespace ubff::bulk::excel
