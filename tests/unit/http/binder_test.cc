/*
 * Checks both directions of record mapping: rec::Bind fills a struct from a request's JSON body,
 * headers and query, and rec::ToJson writes a struct out as JSON. Each struct has a Fields
 * overload, chosen by pointer type, whose tuple ties members to names, sources and rules. The
 * tests bind hand-built requests against these tables and compare the filled struct or the error
 * text.
 */
#include "http/binder.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "http/record_json.h"

namespace ubff {
namespace {

struct Inner {
  std::string name;
  int32_t age = 0;
};
// The pointer only selects the overload and is not read. name is not Optional, so an inner object
// without it fails the bind.
constexpr auto Fields(const Inner*) {
  return std::tuple{rec::Json("name", &Inner::name), rec::Json("age", &Inner::age).Optional()};
}

struct Sample {
  std::string id;
  int64_t count = 0;
  std::string kind;
  std::vector<std::string> ids;
  std::map<std::string, std::string> labels;
  std::optional<bool> flag;
  Inner inner;
  uint64_t page = 0;
  std::string from;
  std::string q;
};
constexpr auto Fields(const Sample*) {
  return std::tuple{rec::Json("id", &Sample::id),
                    rec::Json("count", &Sample::count).Default("7").Range("[1:10]"),
                    rec::Json("kind", &Sample::kind).Optional().OneOf("a|b"),
                    rec::Json("ids", &Sample::ids),
                    rec::Json("labels", &Sample::labels),
                    rec::Json("flag", &Sample::flag),
                    rec::Json("inner", &Sample::inner),
                    rec::Json("page", &Sample::page).Optional().OmitEmpty(),
                    rec::Header("X-Wuvo-Req-From", &Sample::from).Optional(),
                    rec::Form("q", &Sample::q).Optional()};
}

// The type is a parameter because it decides whether the body is read at all, which the text/plain
// case in Errors relies on.
http::Request JsonRequest(std::string body, std::string type = "application/json") {
  http::Request r;
  r.method = "POST";
  r.headers.Add("Content-Type", std::move(type));
  r.body = std::move(body);
  return r;
}

TEST(Binder, BindsEverySource) {
  auto req = JsonRequest(R"({"id":"u1","ids":["a"],"inner":{"name":"n","age":3},"flag":false,"unknown":1})");
  req.headers.Add("x-wuvo-req-from", "CS");
  // Decoding turns + into a space and %21 into an exclamation mark.
  req.query = "q=a+b%21";
  auto r = rec::Bind<Sample>(req);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "u1");
  EXPECT_EQ(r->count, 7);  // default
  EXPECT_EQ(r->ids, std::vector<std::string>{"a"});
  EXPECT_TRUE(r->labels.empty());
  // flag is an optional, so this holds only if the key was read as false; an unset flag would not
  // compare equal.
  EXPECT_EQ(r->flag, false);
  EXPECT_EQ(r->inner.age, 3);
  EXPECT_EQ(r->from, "CS");
  EXPECT_EQ(r->q, "a b!");
}

// A missing ids is reported as a type mismatch rather than as unset, and a missing inner has its
// own wording. With text/plain the body counts for nothing, so id, the first required field in the
// table, is the one reported.
TEST(Binder, Errors) {
  struct Case {
    const char* body;
    const char* type;
    const char* want;
  } cases[] = {
      {R"({"ids":[],"inner":{"name":"n"}})", "application/json", R"(field "id" is not set)"},
      {R"({"id":"x","inner":{"name":"n"}})", "application/json", R"(type mismatch for field "ids")"},
      {R"({"id":"x","ids":[]})", "application/json", R"("inner" is not set)"},
      {R"({"id":"x","ids":[],"inner":{}})", "application/json", R"(field "name" is not set)"},
      {R"({"id":1,"ids":[],"inner":{"name":"n"}})", "application/json", R"(type mismatch for field "id")"},
      {R"({"id":"x","ids":[1],"inner":{"name":"n"}})", "application/json", R"(type mismatch for field "ids")"},
      {R"({"id":"x","ids":[],"inner":{"name":"n"},"count":11})", "application/json",
       R"(value 11 for field "count" is out of range [1:10])"},
      {R"({"id":"x","ids":[],"inner":{"name":"n"},"kind":"c"})", "application/json",
       R"(value "c" for field "kind" is not defined in options "a|b")"},
      {R"({"id":"x","ids":[],"inner":{"name":"n"},"page":-1})", "application/json", R"(type mismatch for field "page")"},
      {R"({"id":"x")", "application/json", nullptr},  // broken JSON: some error
      {R"({"id":"x","ids":[],"inner":{"name":"n"}})", "text/plain", R"(field "id" is not set)"},  // body ignored
  };
  for (const auto& c : cases) {
    auto r = rec::Bind<Sample>(JsonRequest(c.body, c.type));
    ASSERT_FALSE(r) << c.body;
    if (c.want) {
      EXPECT_EQ(r.error(), c.want) << c.body;
    }
  }
}

// No field here is required, so the refusal of a missing loose key comes from KeyRequired on the
// outer field.
struct Loose {
  int32_t age = 0;
};
constexpr auto Fields(const Loose*) { return std::tuple{rec::Json("age", &Loose::age).Optional()}; }

struct KeyRequiredSample {
  Loose loose;
  std::optional<Loose> maybe;
};
constexpr auto Fields(const KeyRequiredSample*) {
  return std::tuple{rec::Json("loose", &KeyRequiredSample::loose).KeyRequired(),
                    rec::Json("maybe", &KeyRequiredSample::maybe).Optional()};
}

TEST(Binder, KeyRequiredRefusesAnAbsentKeyAndTakesNullAsEmpty) {
  auto absent = rec::Bind<KeyRequiredSample>(JsonRequest(R"({"maybe":{"age":1}})"));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), R"(field "loose" is not set)");
  auto null = rec::Bind<KeyRequiredSample>(JsonRequest(R"({"loose":null})"));
  ASSERT_TRUE(null) << null.error();
  EXPECT_EQ(null->loose.age, 0);
  EXPECT_FALSE(null->maybe);
  auto set = rec::Bind<KeyRequiredSample>(JsonRequest(R"({"loose":{"age":4}})"));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->loose.age, 4);
  EXPECT_FALSE(rec::Bind<KeyRequiredSample>(JsonRequest(R"({"loose":{"age":"4"}})")));
}

TEST(Binder, InvalidUtf8AndDeepNestingFailCleanly) {
  EXPECT_FALSE(rec::Bind<Sample>(JsonRequest("{\"id\":\"\xff\xfe\"}")));
  // Recursion without a depth bound could exhaust the stack on 100000 nested arrays.
  EXPECT_FALSE(rec::Bind<Sample>(JsonRequest(std::string(100000, '[') + std::string(100000, ']'))));
}

TEST(RecordJson, WritesKeysInTableOrderAndOmitsEmpty) {
  Sample s;
  s.id = "u";
  s.flag = true;
  // page is 0 and marked OmitEmpty, so its key is left out, while the empty kind, ids and labels
  // are still written. from and q belong to a header and the query, not to the JSON. count stays 0
  // because its default of 7 applies when binding.
  EXPECT_EQ(boost::json::serialize(rec::ToJson(s)),
            R"({"id":"u","count":0,"kind":"","ids":[],"labels":{},"flag":true,"inner":{"name":"","age":0}})");
}

}  // namespace
}  // namespace ubff
