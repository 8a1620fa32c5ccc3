// URL checks and rewrites of the single-sign-on flows.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ubff::sso {

// An absolute http:// or https:// URL (scheme in lower case) that parses.
bool ValidateUri(std::string_view text);
// The same text, or two URLs whose host and port are equal.
bool SameDomain(std::string_view a, std::string_view b);
// Query-component escaping: unreserved characters kept, space as "+", the rest as %XX.
std::string QueryEscape(std::string_view text);
// The URL with `params` set in its query (replacing those of the same name, keeping the others),
// the query written again sorted by name; nothing when the URL does not parse.
std::optional<std::string> WithQueryParams(std::string_view url, const std::map<std::string, std::string>& params);

}  // namespace ubff::sso
