// Dynamic group rules: the HTTP rule (a JSON tree of `compare`, `and`, `or`, `not` nodes) to the
// group service's AstNode and back. Rules are read and written by hand rather than by the record
// binder because they are recursive; both directions stop at kMaxRuleDepth levels so a hostile
// rule cannot exhaust a request's stack.
#pragma once

#include <optional>

#include <boost/json/value.hpp>

#include "base/result.h"
#include "qix/svc/user/common.pb.h"

namespace ubff::groups {

// Levels a rule may nest: the top node is level 1, every child of `and`, `or`, `not` and every
// element of a `list_value` one level deeper.
inline constexpr int kMaxRuleDepth = 64;

// No node (null) gives no node. Otherwise the first present member of `compare`, `and`, `or`,
// `not` decides (an empty `and` list is still an `and`); a node with none of them is no rule.
// A malformed or too deeply nested rule is ParamsWrong.
Result<std::optional<qix::svc::user::AstNode>> AstNode2PbAstNode(const boost::json::value& node);

// The node's kind becomes the matching member; a node without a kind gives null. A rule nested
// deeper than kMaxRuleDepth is ParamsWrong.
Result<boost::json::value> PbAstNode2AstNode(const qix::svc::user::AstNode& node);

}  // namespace ubff::groups
