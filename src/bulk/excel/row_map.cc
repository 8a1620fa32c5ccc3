/*
 * Turns a row map into JSON and tells whether it is blank, in both cases by which alternative each
 * Cell holds.
 */
#include "bulk/excel/row_map.h"

#include <algorithm>

#include "bulk/excel/date_time.h"

namespace ubff::bulk::excel {

boost::json::object RowMapToJson(const RowMap& row) {
  boost::json::object out;
  for (const auto& [key, value] : row) {
    out[key] = std::visit(
        [](const auto& v) -> boost::json::value {
          using V = std::decay_t<decltype(v)>;
          // The empty state becomes null, while an empty text stays "". Integers, decimals and
          // booleans reach the last branch unchanged.
          if constexpr (std::is_same_v<V, std::monostate>) return nullptr;
          else if constexpr (std::is_same_v<V, DateTime>) return boost::json::string(Rfc3339(v));
          else if constexpr (std::is_same_v<V, std::string>) return boost::json::string(v);
          else return v;
        },
        value);
  }
  return out;
}

// A row without keys counts as blank. An option's position 0 is a value, so it does not.
bool IsBlank(const RowMap& row) {
  return std::all_of(row.begin(), row.end(), [](const auto& kv) {
    const auto* text = std::get_if<std::string>(&kv.second);
    return std::holds_alternative<std::monostate>(kv.second) || (text && text->empty());
  });
}

}  // namespace ubff::bulk::excel
