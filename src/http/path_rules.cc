/*
 * Reduces a request URI to the path used for routing and tests it against prefixes on segment
 * boundaries.
 */
#include "http/path_rules.h"

#include "http/router.h"

namespace ubff::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes; a "%" not followed by two hex digits stays as it is.
std::string PercentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Decoding is a single pass whose output is not examined again: "%252F" yields "%2F", not a
    // slash.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string RoutedPath(std::string_view uri) {
  // The query is cut off before decoding, so an encoded "%3F" stays part of the path.
  const auto end = uri.find_first_of("?#");
  return CleanPath(PercentDecoded(uri.substr(0, end)));
}

bool PathUnder(std::string_view path, std::string_view prefix) {
  while (prefix.size() > 1 && prefix.back() == '/') prefix.remove_suffix(1);
  if (prefix.empty()) return false;
  // Needs its own case, since the boundary test below would demand a second slash after it.
  if (prefix == "/") return true;
  if (!path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

}  // namespace ubff::http
