/*
 * Serialises a JSON value into a compact string that does not depend on the order in which object
 * members were added. WriteSorted recurses through arrays and objects, and all the writers append
 * to the same output string. Integers also go through WriteNumber as doubles, so 5 and 5.0 both
 * come out as 5.
 */
#include "base/json_sorted.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace ubff {
namespace {

// Numbers are doubles: shortest form, plain digits between 1e-6 and 1e21, else an exponent.
void WriteNumber(std::string& out, double d) {
  // The longest finite result takes 25 characters (sign, "0.", five zeros, 17 digits), so the
  // buffer suffices and r.ec is not checked.
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  // Zero is excluded because it lies below 1e-6 yet must come out as 0, not with an exponent.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1e-07" is written "1e-7".
    size_t n = s.size();
    // to_chars pads the exponent to two digits. For 1e-07, n is 5 and the 0 at index 3 is erased;
    // 1e-10 and 1e+21 do not match and stay as they are.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    out += s;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void WriteString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters and c >> 4
    // cannot give a negative index.
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // Control characters and the HTML-significant ones are escaped, as are U+2028 and U+2029.
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      continue;
    }
    if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      // The loop's own increment accounts for the third byte.
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  out += '"';
}

void WriteSorted(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    // Integers beyond 2^53 take the nearest double: 9007199254740993 is written as
    // 9007199254740992.
    case boost::json::kind::int64: WriteNumber(out, static_cast<double>(v.get_int64())); return;
    case boost::json::kind::uint64: WriteNumber(out, static_cast<double>(v.get_uint64())); return;
    case boost::json::kind::double_: WriteNumber(out, v.get_double()); return;
    case boost::json::kind::string: WriteString(out, v.get_string()); return;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& el : v.get_array()) {
        if (!first) out += ',';
        first = false;
        WriteSorted(out, el);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      // Sorting pointers leaves the source object untouched and copies no values. Keys compare by
      // bytes, so "B" comes before "a".
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      out += '{';
      bool first = true;
      for (auto* kv : members) {
        if (!first) out += ',';
        first = false;
        WriteString(out, kv->key());
        out += ':';
        WriteSorted(out, kv->value());
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string SerializeSorted(const boost::json::value& v) {
  std::string out;
  WriteSorted(out, v);
  return out;
}

}  // namespace ubff
