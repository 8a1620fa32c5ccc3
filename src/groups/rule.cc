/*
 * Translates group rules between JSON and protobuf with two sets of mutually recursive functions,
 * one that reads and one that writes. Both carry a depth that starts at 1 and is checked on entry,
 * before any work at that level, so recursion ends at kMaxRuleDepth. The readers keep "nothing
 * there" (an empty optional) apart from "wrong" (an error), and their callers decide what nothing
 * means in that place. An error at any level is passed straight up and the partly built tree is
 * dropped.
 */
#include "groups/rule.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "base/error_codes.h"

namespace ubff::groups {
namespace {

namespace pb = qix::svc::user;
namespace json = boost::json;

Error TooDeep() { return errs::ParamsWrong.WithDetail({fmt::format("rule: nesting deeper than {} levels", kMaxRuleDepth)}); }
// The text names only the member and not its path, so a mismatch inside a nested rule reads the
// same as one at the top.
Error Mismatch(std::string_view key) { return errs::ParamsWrong.WithDetail({fmt::format("rule: type mismatch for field \"{}\"", key)}); }

// A member that is absent or null counts as not set.
const json::value* Member(const json::object& obj, std::string_view key) {
  // Treating null as absent lets {"compare": null, "and": []} be read as an `and` node.
  const json::value* v = obj.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

// Accepts only numbers stored as integers, so 5 is read but 5.0, a double, is refused. When it
// returns false, out is unchanged.
template <class Int>
bool ReadInt(const json::value& v, Int& out) {
  if (v.is_int64()) {
    const int64_t i = v.get_int64();
    // The range is tested before the cast: for int32_t, 2147483648 is refused and does not wrap to
    // a negative number.
    if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) return false;
    out = static_cast<Int>(i);
    return true;
  }
  if (v.is_uint64()) {
    const uint64_t u = v.get_uint64();
    // The comparison is made unsigned, so 9223372036854775808 is refused for int64_t as well. The
    // limit itself is positive and survives the cast.
    if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(u);
    return true;
  }
  return false;
}

// The first present member decides; a value with none of them is no value.
Result<std::optional<pb::Value>> ReadValue(const json::value& v, int depth) {
  // Values share the depth counter with the nodes around them, so lists nested inside a deep rule
  // count towards the same limit.
  if (depth > kMaxRuleDepth) return Fail(TooDeep());
  if (!v.is_object()) return Fail(Mismatch("value"));
  const json::object& obj = v.get_object();
  pb::Value out;
  if (const auto* m = Member(obj, "string_value")) {
    if (!m->is_string()) return Fail(Mismatch("string_value"));
    out.set_string_value(std::string(m->get_string()));
  } else if (const auto* m = Member(obj, "int32_value")) {
    int32_t i = 0;
    if (!ReadInt(*m, i)) return Fail(Mismatch("int32_value"));
    out.set_int32_value(i);
  } else if (const auto* m = Member(obj, "int64_value")) {
    int64_t i = 0;
    if (!ReadInt(*m, i)) return Fail(Mismatch("int64_value"));
    out.set_int64_value(i);
  } else if (const auto* m = Member(obj, "float32_value")) {
    // Any JSON number will do here, integers included: 3 becomes 3.0. The number is read as a
    // double and then narrowed, so 0.1 becomes the nearest float.
    if (!m->is_number()) return Fail(Mismatch("float32_value"));
    out.set_float32_value(static_cast<float>(m->to_number<double>()));
  } else if (const auto* m = Member(obj, "float64_value")) {
    if (!m->is_number()) return Fail(Mismatch("float64_value"));
    out.set_float64_value(m->to_number<double>());
  } else if (const auto* m = Member(obj, "bool_value")) {
    if (!m->is_bool()) return Fail(Mismatch("bool_value"));
    out.set_bool_value(m->get_bool());
  } else if (const auto* m = Member(obj, "list_value")) {
    if (!m->is_array()) return Fail(Mismatch("list_value"));
    pb::ListValue* list = out.mutable_list_value();
    for (const json::value& el : m->get_array()) {
      // A list directly under a top-level `compare` is at level 1 and its elements at level 2; a
      // list among those elements puts its own at level 3.
      auto item = ReadValue(el, depth + 1);
      if (!item) return Fail(item.error());
      // A value with no member keeps its place in the list as an empty value.
      *list->add_values() = item->value_or(pb::Value{});
    }
  } else {
    // An object such as {} is not an error. The caller chooses: a list stores an empty value, a
    // `compare` leaves its value unset.
    return std::optional<pb::Value>();
  }
  return std::optional<pb::Value>(std::move(out));
}

// Declared early because ReadChildren and ReadNode call each other.
Result<std::optional<pb::AstNode>> ReadNode(const json::value& v, int depth);

Status ReadChildren(const json::value& list, std::string_view key, int depth,
                    google::protobuf::RepeatedPtrField<pb::AstNode>& out) {
  if (!list.is_array()) return Fail(Mismatch(key));
  for (const json::value& el : list.get_array()) {
    auto child = ReadNode(el, depth + 1);
    if (!child) return Fail(child.error());
    // A child that is no rule keeps its place as a node without a kind.
    *out.Add() = child->value_or(pb::AstNode{});
  }
  return {};
}

Result<std::optional<pb::AstNode>> ReadNode(const json::value& v, int depth) {
  if (depth > kMaxRuleDepth) return Fail(TooDeep());
  if (v.is_null()) return std::optional<pb::AstNode>();
  if (!v.is_object()) return Fail(Mismatch("rule"));
  const json::object& obj = v.get_object();
  pb::AstNode out;
  // Once a member is chosen, the others are not looked at, not even for their type: {"compare":
  // {}, "and": 5} is read as a `compare`.
  if (const auto* m = Member(obj, "compare")) {
    if (!m->is_object()) return Fail(Mismatch("compare"));
    const json::object& cmp = m->get_object();
    // Asking for the mutable member already sets the node's kind, so {"compare": {}} is a
    // `compare` without key, value or operator, not a missing rule.
    pb::Compare* c = out.mutable_compare();
    if (const auto* key = Member(cmp, "key")) {
      if (!key->is_string()) return Fail(Mismatch("key"));
      c->set_key(std::string(key->get_string()));
    }
    if (const auto* value = Member(cmp, "value")) {
      // The value is read at the node's own depth, since only its list elements count as deeper
      // levels. WriteNode does the same, which keeps the limit equal in both directions.
      auto converted = ReadValue(*value, depth);
      if (!converted) return Fail(converted.error());
      if (*converted) *c->mutable_value() = std::move(**converted);
    }
    if (const auto* oper = Member(cmp, "oper")) {
      int32_t op = 0;
      if (!ReadInt(*oper, op)) return Fail(Mismatch("oper"));
      // ReadInt only makes sure that the number fits 32 bits; which operator it stands for is left
      // to the receiver. The trailing underscore is protobuf's way round C++ keywords, as in and_,
      // or_ and not_.
      c->set_operator_(static_cast<pb::Operator>(op));
    }
  } else if (const auto* m = Member(obj, "and")) {
    // The kind is set before any child is read, which is why an empty list still makes an `and`.
    if (auto s = ReadChildren(*m, "and", depth, *out.mutable_and_()->mutable_ast_nodes()); !s) return Fail(s.error());
  } else if (const auto* m = Member(obj, "or")) {
    if (auto s = ReadChildren(*m, "or", depth, *out.mutable_or_()->mutable_ast_nodes()); !s) return Fail(s.error());
  } else if (const auto* m = Member(obj, "not")) {
    auto child = ReadNode(*m, depth + 1);
    if (!child) return Fail(child.error());
    // Set even when the child is no rule, so {"not": {}} gives a `not` node without a child.
    pb::NotAstNode* n = out.mutable_not_();
    if (*child) *n->mutable_ast_node() = std::move(**child);
  } else {
    return std::optional<pb::AstNode>();
  }
  return std::optional<pb::AstNode>(std::move(out));
}

// Zero members are left out, as for every other optional member of the HTTP records.
Result<json::value> WriteValue(const pb::Value& v, int depth) {
  if (depth > kMaxRuleDepth) return Fail(TooDeep());
  json::object out;
  switch (v.kind_case()) {
    case pb::Value::kStringValue:
      if (!v.string_value().empty()) out["string_value"] = v.string_value();
      break;
    case pb::Value::kInt32Value:
      if (v.int32_value() != 0) out["int32_value"] = v.int32_value();
      break;
    case pb::Value::kInt64Value:
      if (v.int64_value() != 0) out["int64_value"] = v.int64_value();
      break;
    case pb::Value::kFloat32Value:
      if (v.float32_value() != 0) out["float32_value"] = v.float32_value();
      break;
    case pb::Value::kFloat64Value:
      if (v.float64_value() != 0) out["float64_value"] = v.float64_value();
      break;
    case pb::Value::kBoolValue:
      if (v.bool_value()) out["bool_value"] = true;
      break;
    case pb::Value::kListValue:
      if (v.list_value().values_size() > 0) {
        json::array list;
        list.reserve(v.list_value().values_size());
        for (const pb::Value& el : v.list_value().values()) {
          auto item = WriteValue(el, depth + 1);
          if (!item) return Fail(item.error());
          list.push_back(std::move(*item));
        }
        out["list_value"] = std::move(list);
      }
      break;
    case pb::Value::KIND_NOT_SET:
      break;
  }
  return json::value(std::move(out));
}

Result<json::value> WriteNode(const pb::AstNode& node, int depth);

// Writes one entry per child so that positions are kept. A child without a kind becomes null,
// which ReadChildren turns back into a node without a kind.
Result<json::value> WriteChildren(const google::protobuf::RepeatedPtrField<pb::AstNode>& nodes, int depth) {
  json::array list;
  list.reserve(nodes.size());
  for (const pb::AstNode& child : nodes) {
    auto converted = WriteNode(child, depth + 1);
    if (!converted) return Fail(converted.error());
    list.push_back(std::move(*converted));
  }
  return json::value(std::move(list));
}

Result<json::value> WriteNode(const pb::AstNode& node, int depth) {
  if (depth > kMaxRuleDepth) return Fail(TooDeep());
  json::object out;
  switch (node.kind_case()) {
    case pb::AstNode::kCompare: {
      const pb::Compare& c = node.compare();
      json::object cmp;
      if (!c.key().empty()) cmp["key"] = c.key();
      // Presence is tested and not content: a value that is set but holds nothing is written as
      // {}, an unset one is left out.
      if (c.has_value()) {
        auto value = WriteValue(c.value(), depth);
        if (!value) return Fail(value.error());
        cmp["value"] = std::move(*value);
      }
      // Leaving out 0 loses nothing, because an absent operator is read back as the default, 0.
      if (c.operator_() != 0) cmp["oper"] = static_cast<int32_t>(c.operator_());
      out["compare"] = std::move(cmp);
      break;
    }
    case pb::AstNode::kAnd:
    case pb::AstNode::kOr: {
      const bool is_and = node.kind_case() == pb::AstNode::kAnd;
      const auto& nodes = is_and ? node.and_().ast_nodes() : node.or_().ast_nodes();
      auto children = WriteChildren(nodes, depth);
      if (!children) return Fail(children.error());
      // An empty list is left out like every other empty member.
      if (!nodes.empty()) out[is_and ? "and" : "or"] = std::move(*children);
      break;
    }
    case pb::AstNode::kNot: {
      if (!node.not_().has_ast_node()) break;
      auto child = WriteNode(node.not_().ast_node(), depth + 1);
      if (!child) return Fail(child.error());
      // WriteNode gives null only for a child without a kind, and such a child is left out, which
      // leaves an empty object.
      if (!child->is_null()) out["not"] = std::move(*child);
      break;
    }
    case pb::AstNode::KIND_NOT_SET:
      // Returns at once with null and not {}, so that callers can tell a node without a kind from
      // one whose members were left out.
      return json::value(nullptr);
  }
  return json::value(std::move(out));
}

}  // namespace

// Counting starts at 1: 63 `not` nodes around a `compare` put it at level 64 and are read, while
// 64 put it at level 65 and fail.
Result<std::optional<pb::AstNode>> AstNode2PbAstNode(const json::value& node) { return ReadNode(node, 1); }

Result<json::value> PbAstNode2AstNode(const pb::AstNode& node) { return WriteNode(node, 1); }

}  // namespace ubff::groups
