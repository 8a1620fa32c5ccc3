// Execution of message templates. Messages use only the `{{.Name}}` form (spaces allowed inside
// the braces), so that is all this supports; anything else makes the execution fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ubff::i18n {

// `value(name)` gives the text for `{{.name}}`, or nothing when there is no such value. Returns
// nothing when an action is malformed or names a missing value.
template <class Value>
std::optional<std::string> ExecuteTemplate(std::string_view text, Value&& value) {
  std::string out;
  for (;;) {
    const auto open = text.find("{{");
    if (open == std::string_view::npos) return out.append(text);
    out.append(text.substr(0, open));
    const auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view action = text.substr(open + 2, close - open - 2);
    const auto first = action.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    action = action.substr(first, action.find_last_not_of(' ') - first + 1);
    if (action.size() < 2 || action.front() != '.') return std::nullopt;
    const std::string_view name = action.substr(1);
    for (const unsigned char c : name) {
      const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
      if (!letter && !(c >= '0' && c <= '9') && c != '_' && c < 0x80) return std::nullopt;
    }
    std::optional<std::string> v = value(name);
    if (!v) return std::nullopt;
    out.append(*v);
    text.remove_prefix(close + 2);
  }
}

}  // namespace ubff::i18n
