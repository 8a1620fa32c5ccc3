/*
 * Edits stored JSON by finding the byte range to change and splicing text there, so the document
 * is never parsed into values and written again. SetTopLevelMember drives a Scanner over one
 * shared position: the scanner steps over spaces, strings and values, while the caller steps over
 * the punctuation between them.
 */
#include "base/json_member.h"

namespace ubff {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  size_t pos = 0;

  void SkipSpace() {
    while (pos < s_.size() && (s_[pos] == ' ' || s_[pos] == '\t' || s_[pos] == '\n' || s_[pos] == '\r')) ++pos;
  }
  bool Peek(char c) {
    SkipSpace();
    return pos < s_.size() && s_[pos] == c;
  }
  // A string starting at pos; its raw content (without quotes) goes to `content`.
  bool String(std::string_view* content) {
    if (pos >= s_.size() || s_[pos] != '"') return false;
    size_t start = ++pos;
    while (pos < s_.size() && s_[pos] != '"') pos += s_[pos] == '\\' ? 2 : 1;
    // An escape advances two bytes, so an escaped quote does not end the string. A trailing
    // backslash can carry pos past the end, which this check catches.
    if (pos >= s_.size()) return false;
    if (content) *content = s_.substr(start, pos - start);
    ++pos;
    return true;
  }
  // Any value: a string, a nested object or list, or a scalar.
  bool Value() {
    SkipSpace();
    if (pos >= s_.size()) return false;
    char c = s_[pos];
    if (c == '"') return String(nullptr);
    if (c == '{' || c == '[') {
      // One counter serves braces and brackets: [[1],2] takes it through 1, 2, 1, 0. Strings are
      // stepped over whole, so brackets inside quotes do not count.
      int depth = 0;
      while (pos < s_.size()) {
        char d = s_[pos];
        if (d == '"') {
          if (!String(nullptr)) return false;
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++pos;
        if (depth == 0) return true;
      }
      return false;
    }
    size_t start = pos;
    while (pos < s_.size() && s_[pos] != ',' && s_[pos] != '}' && s_[pos] != ']' && s_[pos] != ' ' && s_[pos] != '\n' &&
           s_[pos] != '\r' && s_[pos] != '\t')
      ++pos;
    return pos > start;
  }

 private:
  std::string_view s_;
};

}  // namespace

// The key is compared and inserted without escaping, so it must be given as it stands between the
// quotes in JSON. raw_value is not checked either and must be valid JSON text.
std::optional<std::string> SetTopLevelMember(std::string_view doc, std::string_view key, std::string_view raw_value) {
  Scanner sc(doc);
  if (!sc.Peek('{')) return std::nullopt;
  ++sc.pos;
  if (sc.Peek('}')) {
    std::string out(doc.substr(0, sc.pos));
    out += "\"" + std::string(key) + "\":" + std::string(raw_value);
    out += doc.substr(sc.pos);
    return out;
  }
  while (true) {
    sc.SkipSpace();
    std::string_view name;
    if (!sc.String(&name)) return std::nullopt;
    if (!sc.Peek(':')) return std::nullopt;
    ++sc.pos;
    sc.SkipSpace();
    size_t value_start = sc.pos;
    if (!sc.Value()) return std::nullopt;
    // For key a in {"a":1,"b":2}, value_start is 5 and pos is 6, so only the 1 is replaced. The
    // first match ends the scan.
    if (name == key) {
      std::string out(doc.substr(0, value_start));
      out += raw_value;
      out += doc.substr(sc.pos);
      return out;
    }
    if (sc.Peek(',')) {
      ++sc.pos;
      continue;
    }
    if (!sc.Peek('}')) return std::nullopt;
    // pos is on the closing brace, so the new member goes just before it, after any space.
    std::string out(doc.substr(0, sc.pos));
    out += ",\"" + std::string(key) + "\":" + std::string(raw_value);
    out += doc.substr(sc.pos);
    return out;
  }
}

}  // namespace ubff
