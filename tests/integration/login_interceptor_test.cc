/*
 * Exercises GET /v2/user/login-interceptor against a Redis server shared by the tests. The route
 * looks up a lock key built from the user name header and answers whether that account is locked.
 * Refusals for a locked account or a missing name come as HTTP 200 with a code in the body, while
 * a Redis outage gives 500 and a missing caller kind gives 400.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "support/test_stack.h"

namespace ubff {
namespace {

using testsupport::RedisServer;
using testsupport::TestStack;

boost::json::value Json(const std::string& body) { return boost::json::parse(body); }

TEST(LoginInterceptor, LockedNotLockedAndNoHeader) {
  TestStack stack;
  // Only alice gets a key, so bob shows the unlocked answer. The 60 second expiry outlasts the
  // requests below.
  ASSERT_TRUE(stack.redis().SetEx(rt::Fiber::Thread(), "wuvo:user:locked_account:alice", "1", std::chrono::seconds(60)));
  auto c = stack.Client();
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  } cases[] = {
      {{{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"X-Wuvo-User-Name", "alice"}},
       R"({"code":10002,"message":"登录失败次数过多, 账号已锁定, 稍后再来试一试","data":null})"},
      {{{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"X-Wuvo-User-Name", "alice"}, {"Accept-Language", "en"}},
       R"({"code":10002,"message":"too many login failures, account is locked, please try again leater","data":null})"},
      {{{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"X-Wuvo-User-Name", "bob"}}, R"({"code":200,"message":"succeed","data":null})"},
      {{{"X-Wuvo-Req-From", "BS-UserPlatform"}}, R"({"code":30001,"message":"参数错误","data":null})"},
  };
  for (const auto& cs : cases) {
    auto a = c.Request("GET", "/v2/user/login-interceptor", cs.headers);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(a->body, cs.body);
  }
}

TEST(LoginInterceptor, RedisDownAnswersServerInternal) {
  TestStack stack;
  RedisServer::Shared().Stop();
  auto a = stack.Client().Request("GET", "/v2/user/login-interceptor",
                                  {{"X-Wuvo-Req-From", "CS"}, {"X-Wuvo-User-Name", "alice"}});
  // Restarted before the first ASSERT, which would leave the test on failure and keep the shared
  // server down for later tests.
  RedisServer::Shared().Start();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 500);
  EXPECT_EQ(Json(a->body), Json(R"({"code":500,"message":"服务器开小差啦, 稍后再来试一试","data":null})"));
}

TEST(LoginInterceptor, NeedsTheCallerKindHeader) {
  TestStack stack;
  auto a = stack.Client().Request("GET", "/v2/user/login-interceptor", {{"X-Wuvo-User-Name", "alice"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);
  // This body is a bare JSON string, so the quotes belong to it.
  EXPECT_EQ(a->body, "\"请求来源X-Wuvo-Req-From不能为空\"");
}

}  // namespace
}  // namespace ubff
