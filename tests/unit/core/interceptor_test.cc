/*
 * Exercises the request gate at two levels: HandleHeaders decides from target and headers alone
 * whether a request may go on, and GlobalInterceptor wraps a handler, answers refused requests
 * itself and renames body keys before the handler runs. Requests built by Make go straight into
 * the code under test, with no server involved. Handler lambdas report back through captured
 * locals, which the assertions read after the call.
 */
#include "app/interceptor.h"

#include <gtest/gtest.h>

namespace ubff::app {
namespace {

http::Request Make(std::string target, std::vector<std::pair<std::string, std::string>> headers) {
  http::Request r;
  r.method = "POST";
  r.target = std::move(target);
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  return r;
}

// A request passes if its own path or X-Forwarded-Uri lies under a skip prefix, or if
// X-Wuvo-Req-From is non-empty; an empty value counts as missing.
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
  // Escapes count as decoded: %73 is "s", so /v2/user/%73so/cas/authorize matches the /v2/user/sso
  // prefix and passes.
  for (const auto& c : cases) EXPECT_EQ(HandleHeaders(Make(c.target, c.headers), skip).has_value(), c.pass) << c.target;
}

TEST(GlobalInterceptor, RejectsMissingCallerKindWithJsonString) {
  bool ran = false;
  http::Handler h = GlobalInterceptor({{"/v2/user/sso"}, {}, {}})([&](http::Request&, http::Response&) { ran = true; });
  http::Request req = Make("/v2/user/login", {});
  http::Response resp;
  h(req, resp);
  EXPECT_FALSE(ran);
  EXPECT_EQ(resp.status, 400);
  EXPECT_EQ(resp.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(resp.body, "\"请求来源X-Wuvo-Req-From不能为空\"");
}

// The request body is renamed here; the answer is reshaped by the envelope writer as the
// request's shaping says (renames always, removals only for the open API).
TEST(GlobalInterceptor, RenamesTheBodyAndShapesAnswersOnlyForOpenApi) {
  // A rename pair is inner name first, outer name second: the client sends userId and the handler
  // reads user_id.
  InterceptorSettings s{{}, {{"user_id", "userId"}}, {"data.password"}};
  http::JsonShaping seen;
  http::Handler h = GlobalInterceptor(s)([&](http::Request& req, http::Response&) {
    EXPECT_EQ(req.body, R"({"user_id":"1"})");
    seen = req.ctx.shaping;
  });
  // Only the exact prefix "/openapi" turns removals on; a trailing slash already makes it a
  // different caller.
  for (auto [prefix, removes] : std::vector<std::pair<std::string, bool>>{{"/openapi", true}, {"/openapi/", false}}) {
    // The skip list is empty here, so the caller kind header is what gets the request through to
    // the handler.
    http::Request req = Make("/v2/user/x", {{"X-Wuvo-Req-From", "App"}, {"X-Forwarded-Prefix", prefix}});
    req.body = R"({"userId":"1"})";
    http::Response resp;
    h(req, resp);
    ASSERT_NE(seen.renames, nullptr);
    EXPECT_EQ(seen.renames->at("user_id"), "userId");
    EXPECT_EQ(seen.removals != nullptr, removes) << prefix;
  }
}

}  // namespace
}  // namespace ubff::app
