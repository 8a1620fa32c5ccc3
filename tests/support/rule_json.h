// Group rules written as JSON, for the tests of their conversions and of the group routes.
#pragma once

#include <boost/json/parse.hpp>

#include <string>

namespace ubff::testsupport {

// Parses JSON that nests as deep as rules may, past the parser's default depth.
inline boost::json::value Json(const std::string& s) {
  boost::json::parse_options opts;
  opts.max_depth = 512;
  return boost::json::parse(s, {}, opts);
}

// `levels` nested `and` nodes around one comparison (the comparison is the innermost level).
inline std::string NestedAnd(int levels) {
  std::string rule = R"({"compare":{"key":"name","value":{"string_value":"a"}}})";
  for (int i = 1; i < levels; ++i) rule = R"({"and":[)" + rule + "]}";
  return rule;
}

}  // namespace ubff::testsupport
