/*
 * Checks and evaluates the rule trees that decide membership in dynamic groups. One attribute
 * table drives everything: it lists the indexes, resolves keys, fixes the value type of each key
 * and reads the values from a user. CheckRule walks a tree and returns the first fault; RuleHolds
 * walks the same tree for one subject and relies on that check having passed. At the leaves,
 * CheckCompare and CompareHolds find the attribute again by its key, and AnyValue hides whether it
 * has one value or several.
 */
#include "devbackend/lib/directory/group_rule.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>

#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/text_match.h"

namespace ubff::devbackend {
namespace {

namespace pb = qix::svc::user;

using Scalar = std::variant<std::string_view, int64_t>;
using Visit = std::function<bool(const Scalar&)>;

enum class ColumnType { String, Int64 };

using Text = std::string_view (*)(const pb::User&);
using Number = int64_t (*)(const pb::User&);

// At most one getter is set, and it must agree with `type`: comparisons take the string or the
// number out of a Scalar by type, and std::get throws on the other one.
struct Attribute {
  std::string_view table;
  std::string_view column;
  ColumnType type;
  Text text = nullptr;      // a single text value
  Number number = nullptr;  // a single number value
  // neither: one value per organization the user is a member of
};

constexpr std::string_view kDatabase = "user";

// Sets type and getter together, so that a text column cannot be declared as a number.
constexpr Attribute UserText(std::string_view column, Text get) {
  return {"user", column, ColumnType::String, get, nullptr};
}
constexpr Attribute UserNumber(std::string_view column, Number get) {
  return {"user", column, ColumnType::Int64, nullptr, get};
}

// A new row is at once accepted as a key and listed by RuleIndexes. Bare column names should stay
// unique across tables, because the first matching row wins. The text getters spell out their
// return type to match the function pointer and to return a view into the user instead of a copy.
const Attribute kAttributes[] = {
    UserText("id", [](const pb::User& u) -> std::string_view { return u.id(); }),
    UserText("name", [](const pb::User& u) -> std::string_view { return u.name(); }),
    UserText("email", [](const pb::User& u) -> std::string_view { return u.email(); }),
    UserText("phone", [](const pb::User& u) -> std::string_view { return u.phone(); }),
    UserText("display_name", [](const pb::User& u) -> std::string_view { return u.display_name(); }),
    UserText("nick_name", [](const pb::User& u) -> std::string_view { return u.nick_name(); }),
    UserText("country", [](const pb::User& u) -> std::string_view { return u.country(); }),
    UserText("province", [](const pb::User& u) -> std::string_view { return u.province(); }),
    UserText("city", [](const pb::User& u) -> std::string_view { return u.city(); }),
    UserText("address", [](const pb::User& u) -> std::string_view { return u.address(); }),
    UserText("trade", [](const pb::User& u) -> std::string_view { return u.trade(); }),
    UserText("create_by", [](const pb::User& u) -> std::string_view { return u.create_by(); }),
    UserText("source", [](const pb::User& u) -> std::string_view { return u.ext().source(); }),
    UserText("ds_id", [](const pb::User& u) -> std::string_view { return u.ext().ds_id(); }),
    UserNumber("gender", [](const pb::User& u) -> int64_t { return u.gender(); }),
    UserNumber("status", [](const pb::User& u) -> int64_t { return u.status(); }),
    UserNumber("employ_status", [](const pb::User& u) -> int64_t { return u.employ_status(); }),
    UserNumber("create_time", [](const pb::User& u) -> int64_t { return u.create_time().seconds(); }),
    Attribute{"user_org_rel", "organization_id", ColumnType::String},
};

// Calls `visit` with each of the subject's values of the attribute until it answers true; answers
// whether it did.
bool AnyValue(const Attribute& a, const RuleSubject& subject, const Visit& visit) {
  // A single value is visited even when it is empty or zero, so Equal "" matches a user without an
  // email. A user without organizations has no value to visit, and the answer is false.
  if (a.text != nullptr) return visit(a.text(subject.user));
  if (a.number != nullptr) return visit(a.number(subject.user));
  return std::any_of(subject.orgs.begin(), subject.orgs.end(),
                     [&](const pb::UserOrg& m) { return visit(std::string_view(m.organization_id())); });
}

std::string_view TypeName(ColumnType type) { return type == ColumnType::String ? "string" : "int64"; }

// A key names an attribute by its column or by "database.table.column".
bool Names(std::string_view key, const Attribute& a) {
  if (key == a.column) return true;
  // The prefix test comes first so that substr stays within the key; the dot test then turns away
  // longer names such as "users.user.id".
  if (!key.starts_with(kDatabase) || !key.substr(kDatabase.size()).starts_with('.')) return false;
  // For "user.user.id" this drops five characters and leaves "user.id"; the table test passes, and
  // "id" remains for the column.
  key.remove_prefix(kDatabase.size() + 1);
  if (!key.starts_with(a.table) || !key.substr(a.table.size()).starts_with('.')) return false;
  return key.substr(a.table.size() + 1) == a.column;
}

const Attribute* FindAttribute(std::string_view key) {
  for (const auto& a : kAttributes) {
    if (Names(key, a)) return &a;
  }
  return nullptr;
}

// Converts a rule value to the column's type, or to nothing when the kind does not fit; text is
// not parsed into numbers. Both integer widths become int64_t, so an int32 1 equals an int64 1. A
// string result is a view into `value` and must not outlive it.
std::optional<Scalar> ScalarOf(const pb::Value& value, ColumnType type) {
  switch (value.kind_case()) {
    case pb::Value::kStringValue:
      if (type == ColumnType::String) return std::string_view(value.string_value());
      break;
    case pb::Value::kInt32Value:
      if (type == ColumnType::Int64) return int64_t{value.int32_value()};
      break;
    case pb::Value::kInt64Value:
      if (type == ColumnType::Int64) return value.int64_value();
      break;
    default:
      break;
  }
  return std::nullopt;
}

bool IsList(pb::Operator op) { return op == pb::In || op == pb::NotIn; }
bool IsOrdering(pb::Operator op) {
  return op == pb::Greater || op == pb::Less || op == pb::GreaterOrEqual || op == pb::LessOrEqual;
}
bool IsLike(pb::Operator op) { return op == pb::Like || op == pb::NotLike; }

Fault BadRule(std::string_view english, std::string_view chinese) {
  return faults::WrongParams(fmt::format("rule: {}", english), fmt::format("规则: {}", chinese));
}

std::optional<Fault> CheckCompare(const pb::Compare& c) {
  const Attribute* a = FindAttribute(c.key());
  if (a == nullptr) return BadRule(fmt::format("unknown key {}", c.key()), fmt::format("未知的键{}", c.key()));
  const pb::Operator op = c.operator_();
  // Enum fields can carry numbers the enum does not define, so validity is tested too. Keeping
  // orderings to numbers and Like to strings is what lets CompareHolds call std::get without a
  // type test.
  if (!pb::Operator_IsValid(op) || (IsOrdering(op) && a->type != ColumnType::Int64) ||
      (IsLike(op) && a->type != ColumnType::String)) {
    return BadRule(fmt::format("key {} does not take operator {}", c.key(), static_cast<int>(op)),
                   fmt::format("键{}不支持运算符{}", c.key(), static_cast<int>(op)));
  }
  // A list must be a list value whose items all fit; one string among integers refuses the whole
  // rule. An empty list passes: In then holds for nobody and NotIn for everybody.
  const bool fits =
      IsList(op) ? c.value().has_list_value() &&
                       std::all_of(c.value().list_value().values().begin(), c.value().list_value().values().end(),
                                   [&](const pb::Value& v) { return ScalarOf(v, a->type).has_value(); })
                 : ScalarOf(c.value(), a->type).has_value();
  if (!fits) {
    return BadRule(fmt::format("key {} needs {} values", c.key(), TypeName(a->type)),
                   fmt::format("键{}需要{}类型的值", c.key(), TypeName(a->type)));
  }
  return std::nullopt;
}

bool CompareHolds(const pb::Compare& c, const RuleSubject& subject) {
  const Attribute* a = FindAttribute(c.key());
  if (a == nullptr) return false;
  const pb::Operator op = c.operator_();
  // Lists go first because ScalarOf has no result for a list value, and the scalar path below
  // would answer false.
  if (IsList(op)) {
    const auto& values = c.value().list_value().values();
    const bool in = AnyValue(*a, subject, [&](const Scalar& x) {
      // An item of the wrong kind gives an empty optional, which equals no value and so does not
      // match.
      return std::any_of(values.begin(), values.end(), [&](const pb::Value& v) { return ScalarOf(v, a->type) == x; });
    });
    return op == pb::In ? in : !in;
  }
  const auto wanted = ScalarOf(c.value(), a->type);
  if (!wanted) return false;
  switch (op) {
    case pb::Equal:
      return AnyValue(*a, subject, [&](const Scalar& x) { return x == *wanted; });
    case pb::NotEqual:
      // The negation stands outside AnyValue, so no value may be equal: a member of organizations
      // a and b fails NotEqual a, although b differs. A user without organizations passes.
      return !AnyValue(*a, subject, [&](const Scalar& x) { return x == *wanted; });
    case pb::Like:
    case pb::NotLike: {
      const bool like = AnyValue(*a, subject, [&](const Scalar& x) {
        return ContainsIgnoringCase(std::get<std::string_view>(x), std::get<std::string_view>(*wanted));
      });
      return op == pb::Like ? like : !like;
    }
    default:
      break;
  }
  // Only the orderings are meant to get here, and CheckCompare admits them for numbers alone; a
  // string value would make std::get throw.
  const int64_t bound = std::get<int64_t>(*wanted);
  return AnyValue(*a, subject, [&](const Scalar& x) {
    const int64_t v = std::get<int64_t>(x);
    switch (op) {
      case pb::Greater:
        return v > bound;
      case pb::Less:
        return v < bound;
      case pb::GreaterOrEqual:
        return v >= bound;
      case pb::LessOrEqual:
        return v <= bound;
      default:
        return false;
    }
  });
}

}  // namespace

std::vector<pb::RuleIndex> RuleIndexes() {
  std::vector<pb::RuleIndex> out;
  for (const auto& a : kAttributes) {
    pb::RuleIndex index;
    index.set_database(std::string(kDatabase));
    index.set_table(std::string(a.table));
    index.set_column(std::string(a.column));
    index.set_column_type(std::string(TypeName(a.type)));
    out.push_back(std::move(index));
  }
  return out;
}

// Children are checked in order and the first fault ends the walk. The recursion goes as deep as
// the rule is nested.
std::optional<Fault> CheckRule(const pb::AstNode& rule) {
  switch (rule.kind_case()) {
    case pb::AstNode::kCompare:
      return CheckCompare(rule.compare());
    case pb::AstNode::kAnd:
      for (const auto& child : rule.and_().ast_nodes()) {
        if (auto fault = CheckRule(child)) return fault;
      }
      return std::nullopt;
    case pb::AstNode::kOr:
      for (const auto& child : rule.or_().ast_nodes()) {
        if (auto fault = CheckRule(child)) return fault;
      }
      return std::nullopt;
    case pb::AstNode::kNot:
      // A not without a child yields the default node, which has no kind, so it is refused below.
      return CheckRule(rule.not_().ast_node());
    case pb::AstNode::KIND_NOT_SET:
      break;
  }
  return BadRule("a node has no content", "节点内容为空");
}

// Evaluation stops at the first child that settles an and or an or.
bool RuleHolds(const pb::AstNode& rule, const RuleSubject& subject) {
  const auto holds = [&](const pb::AstNode& child) { return RuleHolds(child, subject); };
  switch (rule.kind_case()) {
    case pb::AstNode::kCompare:
      return CompareHolds(rule.compare(), subject);
    case pb::AstNode::kAnd:
      return std::all_of(rule.and_().ast_nodes().begin(), rule.and_().ast_nodes().end(), holds);
    case pb::AstNode::kOr:
      return std::any_of(rule.or_().ast_nodes().begin(), rule.or_().ast_nodes().end(), holds);
    case pb::AstNode::kNot:
      return !RuleHolds(rule.not_().ast_node(), subject);
    case pb::AstNode::KIND_NOT_SET:
      break;
  }
  // A node without content counts as false, which an enclosing not would turn into true for every
  // user; CheckRule refuses such rules beforehand.
  return false;
}

}  // namespace ubff::devbackend
