/*
 * Reads the YAML template file and turns one category's entry into sheets, columns and typed rows.
 * ReadTemplate loads the text, finds the category among the root keys and passes its items to
 * DecodeSheet, which works through EachItem, Scalar and ScalarCell. The decoders report a wrong
 * shape by throwing, and the one catch in ReadTemplate turns that, like a YAML syntax error, into
 * a failed result.
 */
#include "bulk/excel/template.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ubff::bulk::excel {
namespace {

// A shape the template file must have; thrown inside the decoder, returned as its error.
struct DecodeError : std::runtime_error {
  DecodeError(const YAML::Node& at, std::string_view what)
      : std::runtime_error(fmt::format("yaml: line {}: {}", at.Mark().line + 1, what)) {}
};

// A key that is absent reads as an empty value.
std::string Scalar(const YAML::Node& n, std::string_view what) {
  // The test for an absent key comes first, because yaml-cpp throws when a missing node is asked
  // for its type.
  if (!n || n.IsNull()) return {};
  if (!n.IsScalar()) throw DecodeError(n, fmt::format("{} must be a text", what));
  return n.Scalar();
}

// A plain scalar is typed as YAML types it (null, boolean, integer, decimal); a quoted one is text.
Cell ScalarCell(const YAML::Node& n) {
  if (n.IsNull()) return std::monostate{};
  if (!n.IsScalar()) throw DecodeError(n, "a template row holds scalars only");
  const std::string& s = n.Scalar();
  // yaml-cpp tags a plain scalar "?" and a quoted one "!", so a quoted "5" stays text.
  if (n.Tag() != "?") return s;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  const char* end = s.data() + s.size();
  // from_chars refuses a leading plus, so it is stepped over: +5 reads as 5.
  const char* begin = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
  int64_t i = 0;
  if (auto [p, ec] = std::from_chars(begin, end, i); ec == std::errc() && p == end && begin != end) return i;
  double d = 0;
  // Without a point or an exponent the scalar stays text, so 12345678901234567890, too large for
  // int64_t, keeps its digits instead of being rounded to a double; 1e3 becomes the decimal 1000.
  if (s.find_first_of(".eE") != std::string::npos) {
    if (auto [p, ec] = std::from_chars(begin, end, d); ec == std::errc() && p == end) return d;
  }
  return s;
}

template <class F>
void EachItem(const YAML::Node& list, std::string_view what, F f) {
  if (!list || list.IsNull()) return;
  if (!list.IsSequence()) throw DecodeError(list, fmt::format("{} must be a list", what));
  for (const auto& item : list) f(item);
}

Column DecodeColumn(const YAML::Node& n) {
  Column c;
  // An empty item still gives a column, so the ones after it keep their positions.
  if (n.IsNull()) return c;
  if (!n.IsMap()) throw DecodeError(n, "a column must be a mapping");
  c.key = Scalar(n["key"], "key");
  c.title = Scalar(n["title"], "title");
  EachItem(n["option"], "option", [&](const YAML::Node& o) { c.option.push_back(Scalar(o, "an option")); });
  return c;
}

Sheet DecodeSheet(const YAML::Node& n) {
  Sheet s;
  if (n.IsNull()) return s;
  if (!n.IsMap()) throw DecodeError(n, "a sheet must be a mapping");
  s.sheet_name = Scalar(n["sheet_name"], "sheet_name");
  EachItem(n["columns"], "columns", [&](const YAML::Node& c) { s.columns.push_back(DecodeColumn(c)); });
  EachItem(n["rows"], "rows", [&](const YAML::Node& r) {
    Row row;
    EachItem(r, "a row", [&](const YAML::Node& v) { row.push_back(ScalarCell(v)); });
    // An empty row is pushed too, as a row without cells, and so takes up a line in the sheet.
    s.rows.push_back(std::move(row));
  });
  return s;
}

}  // namespace

Result<std::vector<Sheet>> ReadTemplate(const std::string& yaml_path, std::string_view category) {
  std::ifstream in(yaml_path, std::ios::binary);
  if (!in) return Fail(Error::Plain(fmt::format("open {}: {}", yaml_path, std::strerror(errno))));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail(Error::Plain(fmt::format("read {}: {}", yaml_path, std::strerror(errno))));

  std::vector<Sheet> sheets;
  bool found = false;
  try {
    const YAML::Node root = YAML::Load(text.str());
    if (root.IsDefined() && !root.IsNull() && !root.IsMap()) throw DecodeError(root, "the template file must be a mapping");
    for (const auto& entry : root) {
      if (!entry.first.IsScalar() || entry.first.Scalar() != category) continue;
      found = true;
      // If the category's key occurs twice, the last occurrence replaces the earlier sheets.
      sheets.clear();
      EachItem(entry.second, "a category's sheets", [&](const YAML::Node& s) { sheets.push_back(DecodeSheet(s)); });
    }
  } catch (const std::exception& e) {
    return Fail(Error::Plain(e.what()));
  }
  if (!found) return Fail(Error::Plain(fmt::format("not found category: {} in yaml template: {}", category, yaml_path)));
  // Only the first name is checked here; AddSheet refuses a later sheet without one.
  if (sheets.empty() || sheets.front().sheet_name.empty())
    return Fail(Error::Plain(fmt::format("invalid category: {} in yaml template: {}", category, yaml_path)));
  return sheets;
}

}  // namespace ubff::bulk::excel
