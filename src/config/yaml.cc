#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "config/tree.h"

namespace ubff::config {
namespace {

Error SyntaxError(const YAML::Mark& mark, std::string_view what) {
  if (mark.is_null()) return Error::Plain(fmt::format("invalid YAML: {}", what));
  return Error::Plain(
      fmt::format("invalid YAML at line {}, column {}: {}", mark.line + 1, mark.column + 1, what));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Drops the leading characters that satisfy `pred` and says how many there were.
template <class Pred>
size_t Skip(std::string_view& s, Pred pred) {
  size_t n = 0;
  while (n < s.size() && pred(s[n])) ++n;
  s.remove_prefix(n);
  return n;
}

// Out-of-range values become infinities, as a float of that size would.
boost::json::value ToDouble(std::string_view s) {
  return std::strtod(std::string(s).c_str(), nullptr);
}

void SkipSign(std::string_view& s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
}

// An integer of the YAML 1.2 core schema ("42", "-7", "0x1f", "0o17"), kept as int64 when it
// fits, as uint64 above that, and as a float beyond both.
std::optional<boost::json::value> ResolveInteger(std::string_view s) {
  int base = 10;
  std::string_view digits = s;
  if (s.starts_with("0o") || s.starts_with("0x")) {
    base = s[1] == 'o' ? 8 : 16;
    digits.remove_prefix(2);
    std::string_view rest = digits;
    const auto in_base = [base](char c) {
      return base == 8 ? c >= '0' && c <= '7' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    };
    if (Skip(rest, in_base) == 0 || !rest.empty()) return std::nullopt;
  } else {
    std::string_view rest = s;
    SkipSign(rest);
    if (Skip(rest, IsDigit) == 0 || !rest.empty()) return std::nullopt;
    if (digits.front() == '+') digits.remove_prefix(1);
  }
  const char* end = digits.data() + digits.size();
  int64_t signed_value = 0;
  if (std::from_chars(digits.data(), end, signed_value, base).ec == std::errc{}) {
    return boost::json::value(signed_value);
  }
  uint64_t unsigned_value = 0;
  if (std::from_chars(digits.data(), end, unsigned_value, base).ec == std::errc{}) {
    return boost::json::value(unsigned_value);
  }
  return ToDouble(s);
}

// A float of the core schema, [-+]?(.d+|d+(.d*)?)([eE][-+]?d+)?; no key of ours takes a float,
// so the spellings of infinity and NaN are left as text.
std::optional<boost::json::value> ResolveFloat(std::string_view s) {
  std::string_view rest = s;
  SkipSign(rest);
  const size_t whole = Skip(rest, IsDigit);
  size_t fraction = 0;
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    fraction = Skip(rest, IsDigit);
  }
  if (whole == 0 && fraction == 0) return std::nullopt;
  if (rest.starts_with('e') || rest.starts_with('E')) {
    rest.remove_prefix(1);
    SkipSign(rest);
    if (Skip(rest, IsDigit) == 0) return std::nullopt;
  }
  if (!rest.empty()) return std::nullopt;
  return ToDouble(s);
}

// A plain (unquoted, untagged) scalar takes its type from its text as in the YAML 1.2 core
// schema; every other scalar is a string. So `Port: "8080"` stays a string, as in JSON.
boost::json::value ResolvePlain(std::string_view s) {
  if (s == "null" || s == "Null" || s == "NULL" || s == "~" || s.empty()) return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  if (auto v = ResolveInteger(s)) return *v;
  if (auto v = ResolveFloat(s)) return *v;
  return boost::json::value(s);
}

Result<boost::json::value> ToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      boost::json::object object;
      for (const auto& entry : node) {
        if (!entry.first.IsScalar()) {
          return Fail(SyntaxError(entry.first.Mark(), "a map key must be a plain value"));
        }
        const std::string& key = entry.first.Scalar();
        if (object.contains(key)) {
          return Fail(SyntaxError(entry.first.Mark(), fmt::format("duplicate key \"{}\"", key)));
        }
        auto child = ToJson(entry.second);
        if (!child) return child;
        object[key] = std::move(*child);
      }
      return object;
    }
    case YAML::NodeType::Sequence: {
      boost::json::array array;
      for (const auto& item : node) {
        auto child = ToJson(item);
        if (!child) return child;
        array.push_back(std::move(*child));
      }
      return array;
    }
    case YAML::NodeType::Scalar:
      if (node.Tag() == "?") return ResolvePlain(node.Scalar());
      return boost::json::value(node.Scalar());
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      break;
  }
  return nullptr;
}

}  // namespace

Result<boost::json::value> ParseYamlTree(std::string_view text) {
  try {
    return ToJson(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& e) {
    return Fail(SyntaxError(e.mark, e.msg));
  }
}

}  // namespace ubff::config
