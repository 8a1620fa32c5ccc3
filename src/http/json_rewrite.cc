#include "http/json_rewrite.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace ubff::http {

std::string RenameFieldsFromJson(std::string_view body, const std::map<std::string, std::string>& names, bool reverse) {
  if (names.empty()) return std::string(body);
  std::unordered_map<std::string_view, std::string_view> from_to;
  for (const auto& [internal, external] : names) {
    if (reverse) from_to.emplace(external, internal);
    else from_to.emplace(internal, external);
  }
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] == '"') {
      size_t close = body.find('"', i + 1);
      if (close != std::string_view::npos && close + 1 < body.size() && body[close + 1] == ':') {
        auto it = from_to.find(body.substr(i + 1, close - i - 1));
        if (it != from_to.end()) {
          out += '"';
          out += it->second;
          out += "\":";
          i = close + 2;
          continue;
        }
      }
    }
    out += body[i++];
  }
  return out;
}

void RemovePath(boost::json::object& obj, std::string_view path) {
  boost::json::object* cur = &obj;
  while (true) {
    auto dot = path.find('.');
    if (dot == std::string_view::npos) {
      cur->erase(path);
      return;
    }
    auto it = cur->find(path.substr(0, dot));
    if (it == cur->end()) return;
    std::string_view rest = path.substr(dot + 1);
    if (it->value().is_object()) {
      cur = &it->value().as_object();
      path = rest;
      continue;
    }
    if (it->value().is_array()) {
      for (auto& el : it->value().as_array())
        if (el.is_object()) RemovePath(el.as_object(), rest);
    }
    return;
  }
}

namespace {

// Numbers are doubles: shortest form, plain digits between 1e-6 and 1e21, else an exponent.
void WriteNumber(std::string& out, double d) {
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1e-07" is written "1e-7".
    size_t n = s.size();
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

void RenameKeys(boost::json::value& v, const std::map<std::string, std::string>& names) {
  if (v.is_array()) {
    for (auto& el : v.as_array()) RenameKeys(el, names);
    return;
  }
  if (!v.is_object()) return;
  auto& obj = v.as_object();
  bool renamed = false;
  for (auto& kv : obj) {
    RenameKeys(kv.value(), names);
    renamed = renamed || names.contains(std::string(kv.key()));
  }
  if (!renamed) return;
  boost::json::object out(obj.storage());
  out.reserve(obj.size());
  for (auto& kv : obj) {
    auto it = names.find(std::string(kv.key()));
    out.emplace(it == names.end() ? kv.key() : boost::json::string_view(it->second), std::move(kv.value()));
  }
  obj = std::move(out);
}

std::string SerializeSorted(const boost::json::value& v) {
  std::string out;
  WriteSorted(out, v);
  return out;
}

std::string RemoveFieldsFromJson(std::string_view body, const std::set<std::string>& paths) {
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(body, ec);
  if (ec || !doc.is_object()) return std::string(body);
  for (const auto& p : paths) RemovePath(doc.as_object(), p);
  std::string out;
  out.reserve(body.size());
  WriteSorted(out, doc);
  return out;
}

}  // namespace ubff::http
