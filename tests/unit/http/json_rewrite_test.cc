/*
 * Pins two ways of editing JSON text: renaming keys by their spelling in the raw text, and
 * removing fields by dotted path. Renaming keeps the surrounding text as it was, while removal
 * writes an object out anew. Each test compares exact output strings.
 */
#include "http/json_rewrite.h"

#include <gtest/gtest.h>

namespace ubff::http {
namespace {

TEST(RenameFields, BothDirectionsAndExactSpellingOnly) {
  const std::map<std::string, std::string> names{{"user_id", "userId"}};
  struct Case {
    const char* body;
    bool reverse;
    const char* want;
  } cases[] = {
      {R"({"userId":"1"})", true, R"({"user_id":"1"})"},
      {R"({"data":{"user_id":"1"}})", false, R"({"data":{"userId":"1"}})"},
      {R"({"userId" :"1"})", true, R"({"userId" :"1"})"},               // a space before the colon: not a key spelling
      {R"({"a":"userId","userId":2})", true, R"({"a":"userId","user_id":2})"},  // values are left alone
      {R"(not json "userId": at all)", true, R"(not json "user_id": at all)"},  // the text need not be JSON
      {R"({"user_id":{"userId":1}})", true, R"({"user_id":{"user_id":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(RenameFieldsFromJson(c.body, names, c.reverse), c.want) << c.body;
}

TEST(RenameFields, SwappedNamesAreReplacedOncePerPosition) {
  const std::map<std::string, std::string> names{{"a", "b"}, {"b", "a"}};
  // Renaming a to b and then b to a in two passes would leave "a" twice; one pass gives each key a
  // single replacement.
  EXPECT_EQ(RenameFieldsFromJson(R"({"a":1,"b":2})", names, false), R"({"b":1,"a":2})");
}

// A list takes no path segment of its own: data.items.secret reaches into each object in items,
// passes over the 3 and leaves data.secret alone. An object comes back with sorted keys, 1e21 as
// 1e+21 and <, & and > escaped, even when no path matches.
TEST(RemoveFields, DottedPathsThroughObjectsAndLists) {
  struct Case {
    const char* body;
    std::set<std::string> paths;
    const char* want;
  } cases[] = {
      {R"({"data":{"token":"t","z":1,"a":2},"code":200})", {"data.token"}, R"({"code":200,"data":{"a":2,"z":1}})"},
      {R"({"data":{"items":[{"secret":1,"k":2},3,{"secret":4}],"secret":5}})", {"data.items.secret"},
       R"({"data":{"items":[{"k":2},3,{}],"secret":5}})"},
      {R"({"data":{"users":[{"password":"p","name":"n"}]}})", {"data.users.password"}, R"({"data":{"users":[{"name":"n"}]}})"},
      {R"({"data":null})", {"data.password"}, R"({"data":null})"},
      {R"({"n":1000000,"f":1.5,"big":1e21,"s":"<&>"})", {"x"}, R"({"big":1e+21,"f":1.5,"n":1000000,"s":"\u003c\u0026\u003e"})"},
      {R"([1,2])", {"a"}, R"([1,2])"},   // not one object: unchanged
      {"plain text", {"a"}, "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveFieldsFromJson(c.body, c.paths), c.want) << c.body;
}

}  // namespace
}  // namespace ubff::http
