/*
 * Copies values from a parsed configuration tree into typed variables, checking kind and range on
 * the way. Each read looks its key up through Find, which yields null for a missing key, a null
 * value or an earlier error, and the read then leaves its target alone. Nested sections carry the
 * same error slot and a longer dotted path, so a message names the full field. Sections hold
 * pointers into the tree and to the slot; both must outlive them.
 */
#include "config/section.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "config/duration.h"

namespace ubff::config {
namespace {

// Folds ASCII letters without consulting the locale. Other bytes, such as those of UTF-8 letters,
// have to match exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string_view KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
      return "an integer";
    case boost::json::kind::double_:
      return "a floating-point number";
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::array:
      return "a list";
    case boost::json::kind::object:
      return "a map";
  }
  return "a value";
}

// A number as written in messages.
std::string NumberText(const boost::json::value& v) {
  if (v.is_int64()) return fmt::format("{}", v.get_int64());
  if (v.is_uint64()) return fmt::format("{}", v.get_uint64());
  return fmt::format("{}", v.get_double());
}

}  // namespace

// A root that is not a map gives a null object_, so the section is still usable: reads find
// nothing and the error recorded here stands.
ConfigSection::ConfigSection(const boost::json::value& root, ReadError& error)
    : ConfigSection(root.if_object(), "", error) {
  if (!object_) {
    Fail(fmt::format("the configuration must be a map of keys, not {}", KindName(root)));
  }
}

// Key "Level" in section "Log" gives "Log.Level". The spelling is the one the code asks for, not
// the one in the file.
std::string ConfigSection::Name(std::string_view key) const {
  return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
}

// Keeps the first error and drops later ones. Callers rely on this: a follow-up message cannot
// hide the real cause. The method can be const because it writes through the pointer, not to the
// section.
void ConfigSection::Fail(std::string text) const {
  if (!*error_) *error_ = Error::Plain(std::move(text));
}

void ConfigSection::FailType(std::string_view name, std::string_view expected,
                             const boost::json::value& v) const {
  Fail(fmt::format("field \"{}\" must be {}, not {}", name, expected, KindName(v)));
}

void ConfigSection::NotSet(std::string_view key) const {
  Fail(fmt::format("field \"{}\" is not set", Name(key)));
}

// Goes through all members instead of stopping at the first match, because "Port" and "port" can
// both be in one map and count as the same key here. Such a pair is an error, not a silent choice.
const boost::json::value* ConfigSection::Find(std::string_view key) const {
  if (*error_ || !object_) return nullptr;
  const boost::json::key_value_pair* found = nullptr;
  for (const auto& member : *object_) {
    if (!EqualsIgnoringCase(member.key(), key)) continue;
    if (found) {
      Fail(fmt::format("field \"{}\" is given more than once (as \"{}\" and \"{}\")", Name(key),
                       std::string_view(found->key()), std::string_view(member.key())));
      return nullptr;
    }
    found = &member;
  }
  if (!found || found->value().is_null()) return nullptr;
  return &found->value();
}

ConfigSection ConfigSection::Section(std::string_view key) const {
  const boost::json::value* v = Find(key);
  if (v && !v->is_object()) FailType(Name(key), "a map", *v);
  // A value of the wrong kind also ends up as a null object, so the nested reads do nothing after
  // the error just recorded.
  return ConfigSection(v ? v->if_object() : nullptr, Name(key), *error_);
}

void ConfigSection::Get(std::string_view key, std::string& out) const {
  const boost::json::value* v = Find(key);
  if (!v) return;
  if (!v->is_string()) return FailType(Name(key), "a string", *v);
  out = v->get_string();
}

void ConfigSection::Get(std::string_view key, bool& out) const {
  const boost::json::value* v = Find(key);
  if (!v) return;
  if (!v->is_bool()) return FailType(Name(key), "a boolean", *v);
  out = v->get_bool();
}

// The range is tested before the cast, so the value is not narrowed unchecked. The std::cmp
// functions compare by numeric value across signed and unsigned types; a plain < would turn a
// negative min into a huge unsigned number.
template <class Int>
void ConfigSection::ReadInteger(std::string_view key, Int& out, Int min, Int max) const {
  const boost::json::value* v = Find(key);
  if (!v) return;
  const auto store = [&](auto n) {
    if (std::cmp_less(n, min) || std::cmp_greater(n, max)) {
      return Fail(
          fmt::format("field \"{}\" must be between {} and {}, not {}", Name(key), min, max, n));
    }
    out = static_cast<Int>(n);
  };
  if (v->is_int64()) return store(v->get_int64());
  // Reached by numbers too large for int64, such as 9223372036854775808; the range test then
  // refuses them by value. Floating-point numbers fall through to the type error, 3.0 included.
  if (v->is_uint64()) return store(v->get_uint64());
  FailType(Name(key), "an integer", *v);
}

void ConfigSection::Get(std::string_view key, int& out, int min, int max) const {
  ReadInteger(key, out, min, max);
}

void ConfigSection::Get(std::string_view key, int64_t& out) const {
  ReadInteger(key, out, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

// Examples: "1.5s" gives 1500 ms, "1500us" is rounded up to 2 ms, and a bare 5 fails with "missing
// unit".
void ConfigSection::Get(std::string_view key, std::chrono::milliseconds& out) const {
  const boost::json::value* v = Find(key);
  if (!v) return;
  // A number is read as its text: 0 is a duration, any other needs a unit.
  const bool is_number = v->is_number();
  if (!is_number && !v->is_string()) return FailType(Name(key), "a duration such as \"5s\"", *v);
  const std::string text = is_number ? NumberText(*v) : std::string(v->get_string());
  const auto duration = ParseDuration(text);
  if (!duration) {
    return Fail(fmt::format("field \"{}\": invalid duration {}: {}", Name(key),
                            is_number ? text : fmt::format("\"{}\"", text), duration.error()));
  }
  // Rounded up so that a short non-zero duration never turns into 0, which means "no limit"
  // or "library default" to the readers of these keys.
  out = std::chrono::ceil<std::chrono::milliseconds>(*duration);
}

// The list replaces the default as a whole and is not merged with it: an empty list clears the
// default. Since items are collected separately, a bad element leaves out untouched.
void ConfigSection::Get(std::string_view key, std::vector<std::string>& out) const {
  const boost::json::value* v = Find(key);
  if (!v) return;
  if (!v->is_array()) return FailType(Name(key), "a list", *v);
  std::vector<std::string> items;
  for (size_t i = 0; i < v->get_array().size(); ++i) {
    const boost::json::value& item = v->get_array()[i];
    if (!item.is_string()) return FailType(fmt::format("{}[{}]", Name(key), i), "a string", item);
    items.emplace_back(item.get_string());
  }
  out = std::move(items);
}

// Replaces the whole map, as with lists, and changes nothing if one value is not a string.
void ConfigSection::Get(std::string_view key, std::map<std::string, std::string>& out) const {
  const boost::json::value* v = Find(key);
  if (!v) return;
  if (!v->is_object()) return FailType(Name(key), "a map", *v);
  std::map<std::string, std::string> entries;
  for (const auto& member : v->get_object()) {
    if (!member.value().is_string()) {
      return FailType(fmt::format("{}.{}", Name(key), std::string_view(member.key())), "a string",
                      member.value());
    }
    entries.emplace(member.key(), member.value().get_string());
  }
  out = std::move(entries);
}

void ConfigSection::Get(std::string_view key, std::string& out,
                        std::initializer_list<std::string_view> options) const {
  // Starts from the present value, so when the key is absent the default itself is checked against
  // the options. A default outside the list would therefore fail at start. Working on a copy keeps
  // a refused value out of the record.
  std::string value = out;
  Get(key, value);
  if (*error_) return;
  if (std::ranges::find(options, value) == options.end()) {
    return Fail(fmt::format("field \"{}\": value \"{}\" is not one of [{}]", Name(key), value,
                            fmt::join(options, ", ")));
  }
  out = std::move(value);
}

// If Find returned null because of an error, such as a key given twice, NotSet has no effect, as
// the first error is kept. The same holds below when Get rejects the type and out is still empty.
void ConfigSection::Required(std::string_view key, std::string& out) const {
  if (!Find(key)) return NotSet(key);
  Get(key, out);
  if (out.empty()) NotSet(key);
}

// Presence is what counts: an explicit 0 is a set value, subject just to the range.
void ConfigSection::Required(std::string_view key, int& out, int min, int max) const {
  if (!Find(key)) return NotSet(key);
  Get(key, out, min, max);
}

}  // namespace ubff::config
