// The group rule conversions both ways: the HTTP form's first present member decides, values
// keep their kind, and nesting past the limit is refused.
#include "groups/rule.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>

#include "qix/svc/user/group.pb.h"
#include "support/proto_text.h"
#include "support/rule_json.h"

namespace ubff {
namespace {

namespace pb = qix::svc::user;
using testsupport::FromText;
using testsupport::Json;
using testsupport::NestedAnd;
using testsupport::TextOf;

pb::AstNode NestedNot(int levels) {
  pb::AstNode node = FromText<pb::AstNode>(R"(compare { key: "name" })");
  for (int i = 1; i < levels; ++i) {
    pb::AstNode outer;
    *outer.mutable_not_()->mutable_ast_node() = node;
    node = outer;
  }
  return node;
}

TEST(GroupRules, HttpToService) {
  struct Case {
    const char* rule;
    const char* sent;  // text format of the service node; "none" for no node
  } cases[] = {
      {"null", "none"},
      {"{}", "none"},
      {R"({"compare":null,"and":null})", "none"},
      // The first present member decides: a comparison beside an `and` list is sent alone.
      {R"({"and":[{"compare":{"key":"x"}}],"compare":{"key":"name","oper":6,"value":{"string_value":"al"}}})",
       R"(compare { key: "name" value { string_value: "al" } operator: Like })"},
      {R"({"and":[]})", "and { }"},
      {R"({"or":[{"compare":{"key":"status","value":{"int32_value":1}}},{}],"not":{"compare":{}}})",
       R"(or { ast_nodes { compare { key: "status" value { int32_value: 1 } } } ast_nodes { } })"},
      {R"({"not":{"compare":{"key":"city","oper":1}}})", R"(not { ast_node { compare { key: "city" operator: NotEqual } } })"},
      {R"({"not":{}})", "not { }"},
      // Values: the first present member in the order string, int32, int64, float32, float64, bool, list.
      {R"({"compare":{"value":{"bool_value":true,"int64_value":5}}})", R"(compare { value { int64_value: 5 } })"},
      {R"({"compare":{"value":{"float64_value":2.5,"list_value":[]}}})", R"(compare { value { float64_value: 2.5 } })"},
      {R"({"compare":{"value":{"float32_value":1}}})", R"(compare { value { float32_value: 1 } })"},
      {R"({"compare":{"oper":8,"value":{"list_value":[{"string_value":"a"},{},{"list_value":[{"bool_value":false}]}]}}})",
       R"(compare { operator: In value { list_value { values { string_value: "a" } values { }
           values { list_value { values { bool_value: false } } } } } })"},
      {R"({"compare":{"key":"k","value":{}}})", R"(compare { key: "k" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto got = groups::AstNode2PbAstNode(Json(c.rule));
    ASSERT_TRUE(got) << got.error().Verbose();
    if (std::string(c.sent) == "none") {
      EXPECT_FALSE(got->has_value());
    } else {
      ASSERT_TRUE(got->has_value());
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(**got, FromText<pb::AstNode>(c.sent))) << TextOf(**got);
    }
  }
}

TEST(GroupRules, ServiceToHttp) {
  struct Case {
    const char* node;
    const char* json;
  } cases[] = {
      {"", "null"},
      {R"(compare { key: "name" operator: Like value { string_value: "al" } })",
       R"({"compare":{"key":"name","value":{"string_value":"al"},"oper":6}})"},
      {R"(and { ast_nodes { compare { key: "status" value { int32_value: 2 } } } ast_nodes { } })",
       R"({"and":[{"compare":{"key":"status","value":{"int32_value":2}}},null]})"},
      {R"(or { ast_nodes { not { ast_node { compare { value { list_value { values { int64_value: 7 } values { } } } } } } } })",
       R"({"or":[{"not":{"compare":{"value":{"list_value":[{"int64_value":7},{}]}}}}]})"},
      // A value without a kind is an empty value.
      {R"(compare { key: "k" value { } })", R"({"compare":{"key":"k","value":{}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    auto got = groups::PbAstNode2AstNode(FromText<pb::AstNode>(c.node));
    ASSERT_TRUE(got) << got.error().Verbose();
    EXPECT_EQ(*got, Json(c.json));
  }
}

TEST(GroupRules, NestingBeyondTheLimitIsRefusedBothWays) {
  const auto deep = [](const auto& r) { return !r && r.error().IsCode() && r.error().GetErrCode() == 30001; };
  EXPECT_TRUE(groups::AstNode2PbAstNode(Json(NestedAnd(groups::kMaxRuleDepth))));
  EXPECT_TRUE(deep(groups::AstNode2PbAstNode(Json(NestedAnd(groups::kMaxRuleDepth + 1)))));
  EXPECT_TRUE(groups::PbAstNode2AstNode(NestedNot(groups::kMaxRuleDepth)));
  EXPECT_TRUE(deep(groups::PbAstNode2AstNode(NestedNot(groups::kMaxRuleDepth + 1))));
  // List values count as levels too.
  std::string value = R"({"string_value":"a"})";
  for (int i = 1; i <= groups::kMaxRuleDepth; ++i) value = R"({"list_value":[)" + value + "]}";
  EXPECT_TRUE(deep(groups::AstNode2PbAstNode(Json(R"({"compare":{"value":)" + value + "}}"))));
  // A member of the wrong kind is refused the same way.
  EXPECT_TRUE(deep(groups::AstNode2PbAstNode(Json(R"({"compare":{"oper":"like"}})"))));
  EXPECT_TRUE(deep(groups::AstNode2PbAstNode(Json(R"({"and":{}})"))));
  EXPECT_TRUE(deep(groups::AstNode2PbAstNode(Json(R"({"compare":{"value":{"int32_value":3000000000}}})"))));
}

}  // namespace
}  // namespace ubff
