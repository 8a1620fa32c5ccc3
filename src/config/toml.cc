/*
 * Parses TOML with toml++ and rebuilds the result as a Boost.JSON value. The conversion walks the
 * node tree recursively, so nesting in the text becomes call depth, and a parse exception is
 * turned into a failed Result at the entry point.
 */
#include <fmt/format.h>
#include <toml++/toml.h>

#include <sstream>

#include "config/tree.h"

namespace ubff::config {
namespace {

boost::json::value ToJson(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    boost::json::object object;
    for (const auto& [key, child] : *table) object[key.str()] = ToJson(child);
    return object;
  }
  if (const auto* array = node.as_array()) {
    boost::json::array out;
    for (const auto& child : *array) out.push_back(ToJson(child));
    return out;
  }
  if (const auto* v = node.as_string()) return boost::json::value(v->get());
  if (const auto* v = node.as_integer()) return boost::json::value(v->get());
  if (const auto* v = node.as_floating_point()) return boost::json::value(v->get());
  if (const auto* v = node.as_boolean()) return boost::json::value(v->get());
  // Dates and times: no key of ours takes one; kept as their TOML text.
  std::ostringstream text;
  // Only dates, times and date-times get this far, as the checks above return for the other kinds.
  // visit() hands over the concrete type, which the stream operator needs: the date 1979-05-27
  // becomes the string "1979-05-27".
  node.visit([&text](const auto& value) { text << value; });
  return boost::json::value(text.str());
}

}  // namespace

Result<boost::json::value> ParseTomlTree(std::string_view text) {
  try {
    return ToJson(toml::parse(text));
  } catch (const toml::parse_error& e) {
    return Fail(
        Error::Plain(fmt::format("invalid TOML at line {}, column {}: {}", e.source().begin.line,
                                 e.source().begin.column, e.description())));
  }
}

}  // namespace ubff::config
