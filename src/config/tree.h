// A configuration file's content as one tree, whatever its format, so that the record is
// mapped from a single shape. Maps become objects, lists arrays, scalars JSON scalars.
#pragma once

#include <boost/json/value.hpp>
#include <string_view>

#include "base/result.h"

namespace ubff::config {

// Picks the format by extension (".json", ".toml", ".yaml", ".yml"; any letter case).
Result<boost::json::value> ParseTree(std::string_view text, std::string_view extension);

// One per format; a syntax error names its line and column.
Result<boost::json::value> ParseJsonTree(std::string_view text);
Result<boost::json::value> ParseTomlTree(std::string_view text);
Result<boost::json::value> ParseYamlTree(std::string_view text);

}  // namespace ubff::config
