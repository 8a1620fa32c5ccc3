/*
 * Picks a parser by file extension and implements the JSON one, which turns the parser's byte
 * offset into a line and column for its error text.
 */
#include "config/tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/stream_parser.hpp>
#include <string>

namespace ubff::config {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // Only ASCII letters are changed, so the result does not depend on the locale and other bytes
  // pass through as they are.
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

}  // namespace

Result<boost::json::value> ParseTree(std::string_view text, std::string_view extension) {
  const std::string ext = Lower(extension);
  if (ext == ".json") return ParseJsonTree(text);
  if (ext == ".toml") return ParseTomlTree(text);
  if (ext == ".yaml" || ext == ".yml") return ParseYamlTree(text);
  return Fail(Error::Plain(fmt::format("unrecognized file type: {}", extension)));
}

Result<boost::json::value> ParseJsonTree(std::string_view text) {
  boost::json::stream_parser parser;
  boost::system::error_code ec;
  const size_t used = parser.write(text.data(), text.size(), ec);
  // Text that merely stops early, such as an unclosed object, is a valid start to write();
  // finish() is what reports it.
  if (!ec) parser.finish(ec);
  if (ec) {
    const std::string_view before = text.substr(0, used);
    const size_t line = std::ranges::count(before, '\n') + 1;
    const size_t line_start = before.rfind('\n');
    const size_t column = used - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return Fail(Error::Plain(
        fmt::format("invalid JSON at line {}, column {}: {}", line, column, ec.message())));
  }
  return parser.release();
}

}  // namespace ubff::config
