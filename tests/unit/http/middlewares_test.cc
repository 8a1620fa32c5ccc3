#include "http/middlewares.h"

#include <gtest/gtest.h>

namespace ubff::http {
namespace {

Request Make(std::string target, std::vector<std::pair<std::string, std::string>> headers) {
  Request r;
  r.method = "POST";
  r.target = std::move(target);
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  return r;
}

TEST(HeaderCheck, SkipPrefixesByRawUriOrForwardedUri) {
  const std::vector<std::string> skip{"/v2/user/sso", "/openapi/v2/user/sso"};
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    bool pass;
  } cases[] = {
      {"/v2/user/sso/cas/authorize?x=1", {}, true},
      {"/v2/user/authentication", {{"X-Forwarded-Uri", "/openapi/v2/user/sso/oauth/get-token"}}, true},
      {"/v2/user/login", {}, false},
      {"/v2/user/login", {{"X-Wuvo-Req-From", "CS"}}, true},
      {"/v2/user/login", {{"X-Wuvo-Req-From", ""}}, false},
      // Matched on the routed path, at segment boundaries.
      {"/v2/user/sso/../login-interceptor", {}, false},
      {"/v2/user/sso/..%2Flogin-interceptor", {}, false},
      {"/v2/user/ssox/login", {}, false},
      {"/v2/user/login", {{"X-Forwarded-Uri", "/v2/user/sso/../login-interceptor"}}, false},
      {"/v2/user/login", {{"X-Forwarded-Uri", "/openapi/v2/user/sso%2F..%2F..%2Flogin"}}, false},
      {"/v2/user/%73so/cas/authorize", {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(!HandleHeaders(Make(c.target, c.headers), skip), c.pass) << c.target;
}

TEST(GlobalInterceptor, RejectsMissingCallerKindWithJsonString) {
  bool ran = false;
  Handler h = GlobalInterceptor({{"/v2/user/sso"}, {}, {}})([&](Request&, Response&) { ran = true; });
  Request req = Make("/v2/user/login", {});
  Response resp;
  h(req, resp);
  EXPECT_FALSE(ran);
  EXPECT_EQ(resp.status, 400);
  EXPECT_EQ(resp.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(resp.body, "\"请求来源X-Wuvo-Req-From不能为空\"");
}

// The request body is renamed here; the answer is reshaped by the envelope writer as the
// request's shaping says (renames always, removals only for the open API).
TEST(GlobalInterceptor, RenamesTheBodyAndShapesAnswersOnlyForOpenApi) {
  InterceptorSettings s{{}, {{"user_id", "userId"}}, {"data.password"}};
  JsonShaping seen;
  Handler h = GlobalInterceptor(s)([&](Request& req, Response&) {
    EXPECT_EQ(req.body, R"({"user_id":"1"})");
    seen = req.ctx.shaping;
  });
  for (auto [prefix, removes] : std::vector<std::pair<std::string, bool>>{{"/openapi", true}, {"/openapi/", false}}) {
    Request req = Make("/v2/user/x", {{"X-Wuvo-Req-From", "App"}, {"X-Forwarded-Prefix", prefix}});
    req.body = R"({"userId":"1"})";
    Response resp;
    h(req, resp);
    ASSERT_NE(seen.renames, nullptr);
    EXPECT_EQ(seen.renames->at("user_id"), "userId");
    EXPECT_EQ(seen.removals != nullptr, removes) << prefix;
  }
}

TEST(ContextMiddleware, LanguageAndRequestIdIntoContextAndMetadata) {
  RequestContext seen;
  Handler h = ContextMiddleware([&](Request& req, Response&) { seen = req.ctx; });
  Request req = Make("/x", {{"Accept-Language", "zh-TW,zh;q=0.9"}});
  req.ctx.trace_id = "0123456789abcdef0123456789abcdef";
  Response resp;
  h(req, resp);
  EXPECT_EQ(seen.lang, "zh-TW,zh;q=0.9");
  EXPECT_EQ(seen.request_id, req.ctx.trace_id);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(seen.metadata, (std::vector<P>{{"lang", "zh-TW,zh;q=0.9"}, {"requestid", req.ctx.trace_id}}));

  Request with_id = Make("/x", {{"X-Request-ID", "rid-1"}});
  h(with_id, resp);
  EXPECT_FALSE(seen.lang);
  EXPECT_EQ(seen.metadata, (std::vector<P>{{"requestid", "rid-1"}}));
}

// Both values go out as metadata of every backend call: past its bound either is refused with a
// text naming the header and its bound, and the request goes no further.
TEST(ContextMiddleware, RefusesALanguageOrRequestIdPastItsBound) {
  bool ran = false;
  Handler h = ContextMiddleware([&](Request&, Response&) { ran = true; });
  const struct {
    const char* header;
    size_t bytes;
    const char* refusal;  // null: passes
  } cases[] = {
      {"Accept-Language", 1024, nullptr},
      {"Accept-Language", 1025, "header Accept-Language is longer than 1024 bytes\n"},
      {"accept-language", 9000, "header Accept-Language is longer than 1024 bytes\n"},
      {"X-Request-ID", 256, nullptr},
      {"X-Request-Id", 257, "header X-Request-ID is longer than 256 bytes\n"},
  };
  for (const auto& c : cases) {
    ran = false;
    Request req = Make("/x", {{c.header, std::string(c.bytes, 'a')}});
    Response resp;
    h(req, resp);
    EXPECT_EQ(ran, !c.refusal) << c.header << " " << c.bytes;
    if (!c.refusal) continue;
    EXPECT_EQ(resp.status, 400);
    EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(resp.body, c.refusal);
  }
}

}  // namespace
}  // namespace ubff::http
