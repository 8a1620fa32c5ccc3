/*
 * Changes JSON bodies in two ways: a textual pass that swaps quoted keys without parsing, and
 * edits on a parsed tree that rename keys or delete dotted paths. The textual pass leaves all
 * other bytes as they were, while removal from text parses, deletes path by path and serializes
 * anew.
 */
#include "http/json_rewrite.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <unordered_map>

#include "base/json_sorted.h"

namespace ubff::http {

std::string RenameFieldsFromJson(std::string_view body, const std::map<std::string, std::string>& names, bool reverse) {
  if (names.empty()) return std::string(body);
  std::unordered_map<std::string_view, std::string_view> from_to;
  for (const auto& [internal, external] : names) {
    // emplace keeps the first entry, so when two internal names share an external one, reverse
    // yields the internal name that sorts first.
    if (reverse) from_to.emplace(external, internal);
    else from_to.emplace(internal, external);
  }
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] == '"') {
      size_t close = body.find('"', i + 1);
      // The colon must follow the closing quote directly. With id mapped to userId, {"id":"id"}
      // becomes {"userId":"id"}: the value is followed by a brace and stays.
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

// For "a.b.c" the loop steps into a, then b, and erases c. A missing step or a scalar on the way
// ends it with nothing changed. At a list, the rest of the path is applied to each element that is
// an object; lists directly inside lists are not entered.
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

void RenameKeys(boost::json::value& v, const std::map<std::string, std::string>& names) {
  if (v.is_array()) {
    for (auto& el : v.as_array()) RenameKeys(el, names);
    return;
  }
  if (!v.is_object()) return;
  auto& obj = v.as_object();
  bool renamed = false;
  for (auto& kv : obj) {
    // Children are renamed first, whether or not this object needs rebuilding.
    RenameKeys(kv.value(), names);
    renamed = renamed || names.contains(std::string(kv.key()));
  }
  if (!renamed) return;
  // Sharing the storage lets the values and the finished object be moved rather than copied.
  boost::json::object out(obj.storage());
  out.reserve(obj.size());
  for (auto& kv : obj) {
    auto it = names.find(std::string(kv.key()));
    // emplace does not overwrite: if a new name equals one already placed, the earlier member
    // stays.
    out.emplace(it == names.end() ? kv.key() : boost::json::string_view(it->second), std::move(kv.value()));
  }
  obj = std::move(out);
}

std::string RemoveFieldsFromJson(std::string_view body, const std::set<std::string>& paths) {
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(body, ec);
  if (ec || !doc.is_object()) return std::string(body);
  for (const auto& p : paths) RemovePath(doc.as_object(), p);
  return SerializeSorted(doc);
}

}  // namespace ubff::http
