// The walk a newcomer takes on a local stack, automated. Log in with a transported password, pass the
// gateway check by header and by cookie, sign in to the seeded application by OAuth and by CAS,
// verify, refresh and revoke tokens, log out, and lock an account by wrong passwords; on one Redis
// server and on a three-master cluster.
#include "e2e/local_stack.h"
#include "support/redis_cluster.h"

namespace ubff {
namespace {

using e2e::Headers;
using e2e::Json;
using testsupport::HttpClient;

class SsoWalk : public e2e::LocalStack, public testing::WithParamInterface<std::string> {
 protected:
  std::string RedisHosts() override {
    if (GetParam() != "cluster") return LocalStack::RedisHosts();
    static testsupport::RedisCluster cluster;
    cluster.Flush();
    return cluster.hosts();
  }
};

INSTANTIATE_TEST_SUITE_P(Redis, SsoWalk, testing::Values("single", "cluster"));

TEST_P(SsoWalk, FromLoginToSingleSignOnAndLockout) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  // Log in.
  auto a = Login(c, "alice", "Passw0rd!");
  ASSERT_TRUE(a);
  auto login = Json(a->body);
  ASSERT_EQ(login.at("code"), 200) << a->body;
  const std::string user_id(login.at("data").at("id").as_string());
  const std::string access(login.at("data").at("token").at("access_token").as_string());

  // The gateway check, by header and by cookie.
  for (Headers h : {Headers{{"Authorization", access}}, Headers{{"Cookie", "token=" + access}}}) {
    h.emplace_back("X-Wuvo-Req-From", "BS-UserPlatform");
    a = c.Request("GET", "/v2/user/authentication", h);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->Header("X-Wuvo-User-Id"), user_id);
    EXPECT_EQ(a->Header("X-Wuvo-User-Type"), "User");
  }

  // OAuth: a code for the seeded application, exchanged by its back end.
  a = c.Request("GET",
                "/v2/user/sso/oauth/authorize?response_type=code&app_key=1000001&redirect_uri=http%3A%2F%2F127.0.0.1%3A8090%2Fcallback",
                {{"X-Wuvo-User-Id", user_id}});
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 302) << a->body;
  std::string code = testsupport::QueryParam(a->Header("Location"), "code");
  ASSERT_EQ(code.size(), 36u) << a->Header("Location");
  Headers app{{"Content-Type", "application/json"}, {"X-Wuvo-App-Key", "1000001"}, {"X-Wuvo-App-Secret", "demo-app-secret"},
              {"X-Wuvo-Req-From", "App"}};
  a = c.Request("POST", "/v2/user/sso/oauth/get-token", app, R"({"code":")" + code + R"(","grant_type":"authorization_code"})");
  auto pair = Json(a->body);
  ASSERT_EQ(pair.at("code"), 200) << a->body;
  const std::string app_access(pair.at("data").at("access_token").as_string());
  const std::string app_refresh(pair.at("data").at("refresh_token").as_string());
  a = c.Request("POST", "/v2/user/sso/oauth/get-token", app, R"({"code":")" + code + R"(","grant_type":"authorization_code"})");
  EXPECT_EQ(Json(a->body).at("code"), 30004);

  // Verify, refresh, revoke.
  auto verify = [&](const std::string& token) {
    auto v = c.Request("POST", "/v2/user/token/verify-token", app, R"({"token":")" + token + R"(","token_type":1})");
    return v ? Json(v->body).at("data").at("ok").as_bool() : false;
  };
  EXPECT_TRUE(verify(app_access));
  a = c.Request("POST", "/v2/user/token/refresh-token", app, R"({"refresh_token":")" + app_refresh + R"(","token_type":1})");
  auto refreshed = Json(a->body);
  ASSERT_EQ(refreshed.at("code"), 200) << a->body;
  const std::string new_access(refreshed.at("data").at("access_token").as_string());
  EXPECT_TRUE(verify(new_access));
  a = c.Request("POST", "/v2/user/token/revoke-token", app, R"({"access_token":")" + new_access + R"(","token_type":1})");
  EXPECT_EQ(Json(a->body).at("code"), 200) << a->body;
  EXPECT_FALSE(verify(new_access));
  a = c.Request("POST", "/v2/user/token/refresh-token", app, R"({"refresh_token":"made-up","token_type":1})");
  EXPECT_EQ(Json(a->body).at("code"), 30008);

  // CAS: a service ticket through the redirect, verified by the application.
  a = c.Request("GET", "/v2/user/sso/cas/authorize?app_key=1000001&redirect_uri=http%3A%2F%2F127.0.0.1%3A8090%2Fcallback",
                {{"X-Wuvo-User-Id", user_id}});
  ASSERT_EQ(a->status, 302) << a->body;
  std::string ticket = testsupport::QueryParam(a->Header("Location"), "ticket");
  ASSERT_FALSE(ticket.empty());
  a = c.Request("POST", "/v2/user/sso/cas/verify-ticket", app, R"({"service_ticket":")" + ticket + R"("})");
  auto verified = Json(a->body).at("data");
  EXPECT_EQ(verified.at("ok"), true) << a->body;
  EXPECT_EQ(verified.at("user_id").as_string(), user_id);

  // Log out: the token no longer passes the gateway check.
  // (The user id is a member of the body, as the route names it.)
  a = c.Request("POST", "/v2/user/logout", {{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"Content-Type", "application/json"}},
                R"({"access_token":")" + access + R"(","X-Wuvo-User-Id":")" + user_id + R"("})");
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("code"), 200) << a->body;
  a = c.Request("GET", "/v2/user/authentication", {{"Authorization", access}, {"X-Wuvo-Req-From", "BS-UserPlatform"}});
  EXPECT_EQ(a->status, 401);

  // Wrong passwords lock the account (the seed allows 5 failures); the interceptor then refuses.
  std::string last;
  for (int i = 0; i < 6; ++i) {
    a = Login(c, "bob", "not-the-password");
    ASSERT_TRUE(a);
    last = std::string(Json(a->body).at("message").as_string());
  }
  EXPECT_EQ(last, "too many login failures, account is locked, please try again leater");
  a = c.Request("GET", "/v2/user/login-interceptor", {{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"X-Wuvo-User-Name", "bob"}});
  EXPECT_EQ(Json(a->body).at("code"), 10002);
  a = c.Request("GET", "/v2/user/login-interceptor", {{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"X-Wuvo-User-Name", "alice"}});
  EXPECT_EQ(Json(a->body).at("code"), 200);
}

}  // namespace
}  // namespace ubff
