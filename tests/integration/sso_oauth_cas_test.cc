/*
 * Runs the OAuth code flow, the CAS ticket flow and the token routes over HTTP against an
 * SsoStack. In OAuth a signed-in user gets a code, which an application trades once for a token
 * pair. In CAS the redirect carries a ticket, while a longer-lived ticket-granting ticket in Redis
 * yields further ones. Application tokens are Redis hashes written by the fake token service or by
 * the test itself, so deleting such a key acts as a revocation. Checks look at the answer, the
 * requests the backend recorded and the keys that remain.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <future>

#include "qix/svc/application/application.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "sso_fixture.h"

namespace ubff {
namespace {

using ssotest::SsoStack;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Comparing parsed values makes key order and spacing irrelevant; text that is not JSON throws and
// fails the test.
boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

// Returns the decoded query parameters of a redirect address, where a plus sign becomes a space.
// An address that cannot be parsed gives an empty map, and a repeated key keeps its last value.
std::map<std::string, std::string> QueryOf(const std::string& location) {
  std::map<std::string, std::string> out;
  auto u = boost::urls::parse_uri(location);
  if (!u) return out;
  for (auto p : u->params()) out[p.key] = p.value;
  return out;
}

// Gets an authorization code for app-1 from the route that answers in JSON instead of redirecting.
// The user is named by a header. An empty string stands for every refusal, so a caller that needs
// a code should check for it.
std::string Code(testsupport::HttpClient& c, const std::string& user = "42") {
  auto a = c.Request("GET", "/v2/user/sso/oauth/get-authorize-code?response_type=code&app_key=app-1", {{"X-Wuvo-User-Id", user}});
  if (!a) return {};
  auto v = Json(a->body);
  return v.at("code") == 200 ? std::string(v.at("data").at("code").as_string()) : std::string();
}

// Trades a code for tokens. The secret and grant type have valid defaults, so a test spoils just
// the one it is about. English is requested because a test compares the message text.
std::optional<testsupport::HttpAnswer> Exchange(testsupport::HttpClient& c, const std::string& code,
                                                const std::string& secret = "s3cret", const std::string& grant = "authorization_code") {
  return c.Request("POST", "/v2/user/sso/oauth/get-token",
                   {{"Content-Type", "application/json"}, {"X-Wuvo-App-Key", "app-1"}, {"X-Wuvo-App-Secret", secret},
                    {"Accept-Language", "en"}},
                   R"({"code":")" + code + R"(","grant_type":")" + grant + R"("})");
}

TEST(OAuth, AuthorizeRedirectsWithACodeOrAnError) {
  SsoStack s;
  // User 44 exists only in the access table. That is enough, as the access check goes by user id
  // and the user table is not asked for a name.
  s.d->effects["44"] = qix::svc::application::Deny;
  auto c = s.stack.Client();
  // One authorize request and its expected outcome. A case uses either code_param, when a redirect
  // is expected, or envelope_code, when the answer is JSON with status 200.
  struct Case {
    const char* name;
    std::string query;
    std::string user;
    int status;
    const char* code_param;   // "code" present, or the error_code expected
    int envelope_code;        // when answered through the envelope
  } cases[] = {
      {"code", "response_type=code&app_key=app-1&redirect_uri=https%3A%2F%2Fapp.test%2Fcb%3Fb%3D1%2B2%26code%3Dold", "42", 302, "code", 0},
      {"no permission", "response_type=code&app_key=app-1&redirect_uri=https://app.test/cb", "44", 302, "30007", 0},
      {"bad response type", "response_type=token&app_key=app-1&redirect_uri=https://app.test/cb", "42", 302, "30005", 0},
      {"capital scheme", "response_type=code&app_key=app-1&redirect_uri=HTTPS://app.test/cb", "42", 200, nullptr, 30006},
      {"relative", "response_type=code&app_key=app-1&redirect_uri=/cb", "42", 200, nullptr, 30006},
      {"foreign host", "response_type=code&app_key=app-1&redirect_uri=https://evil.test/cb", "42", 200, nullptr, 30006},
      {"unknown app, foreign host", "response_type=code&app_key=nope&redirect_uri=https://evil.test/cb", "42", 200, nullptr, 20003},
  };
  for (const auto& cs : cases) {
    auto a = c.Request("GET", "/v2/user/sso/oauth/authorize?" + cs.query, {{"X-Wuvo-User-Id", cs.user}, {"Accept-Language", "en"}});
    ASSERT_TRUE(a) << cs.name;
    EXPECT_EQ(a->status, cs.status) << cs.name;
    // Once the redirect address is accepted, even errors travel to the application as query
    // parameters. An address that fails the check must not be redirected to, so those cases are
    // answered directly.
    if (cs.status == 302) {
      std::string location = a->Header("Location");
      EXPECT_TRUE(location.starts_with("https://app.test/cb?")) << location;
      auto q = QueryOf(location);
      if (std::string(cs.code_param) == "code") {
        EXPECT_EQ(q["code"].size(), 36u) << location;
        EXPECT_EQ(q["b"], "1 2");
        EXPECT_NE(location.find("?b=1+2&code="), std::string::npos) << location;  // sorted, re-encoded
      } else {
        EXPECT_EQ(q["error_code"], cs.code_param) << cs.name;
        EXPECT_FALSE(q["error"].empty()) << cs.name;
        // An error redirect must not carry a code as well, or an application could take it for a
        // success.
        EXPECT_FALSE(q.contains("code"));
      }
    } else {
      // In the last case both the application and the host are wrong, and 20003 shows that the
      // application is looked up first. The other cases give 30006 for the address.
      EXPECT_EQ(Json(a->body).at("code"), cs.envelope_code) << cs.name << a->body;
    }
  }
}

TEST(OAuth, CodeExchange) {
  SsoStack s;
  auto c = s.stack.Client();
  std::string code = Code(c);
  // An empty result from Code stops the test here, before the Redis key is built from it.
  ASSERT_EQ(code.size(), 36u);
  // A code that is not exchanged expires by itself after ten minutes.
  auto ttl = s.stack.redis().Command(rt::Fiber::Thread(), {"TTL", "wuvo:user:oauth_code:" + code});
  EXPECT_NEAR(ttl->integer, 600, 2);

  // The order of these exchanges matters: the bad grant type and the wrong secret come first to
  // show that a refusal does not use up the code.
  auto a = Exchange(c, code, "s3cret", "password");
  EXPECT_EQ(Json(a->body).at("message"), "param is wrong. grant type is invalid");
  a = Exchange(c, code, "wrong-secret");
  EXPECT_EQ(a->status, 401);
  EXPECT_EQ(Json(a->body).at("code"), 20001);
  a = Exchange(c, code);  // still usable after the refusals
  auto v = Json(a->body);
  ASSERT_EQ(v.at("code"), 200) << a->body;
  EXPECT_TRUE(v.at("data").as_object().contains("access_token"));
  EXPECT_TRUE(v.at("data").as_object().contains("refresh_token"));
  // A used code and one that never existed get the same answer, 30004.
  a = Exchange(c, code);
  EXPECT_EQ(Json(a->body).at("code"), 30004);
  a = Exchange(c, "made-up");
  EXPECT_EQ(Json(a->body).at("code"), 30004);

  auto gen = s.stack.backend().Requests<qix::svc::user::GenerateApplicationTokenRequest>(
      "/qix.svc.user.TokenService/GenerateApplicationToken");
  // Five exchanges, but only the accepted one may reach the token service; the refusals must
  // happen before it.
  ASSERT_EQ(gen.size(), 1u);
  // The application is named by its key here, not by its id "a1", which is what the access check
  // receives.
  EXPECT_EQ(gen[0].application_id(), "app-1");
  EXPECT_EQ(gen[0].user_id(), "42");
  // The access token takes its lifetime from the cookie settings, 1200 seconds; the refresh token
  // gets three days, as on a login.
  EXPECT_EQ(gen[0].generate_access_token().expire_in(), 1200);
  EXPECT_EQ(gen[0].generate_refresh_token().expire_in(), 259200);
}

// Checks that claiming a code is atomic. If the code were removed only after the tokens had been
// issued, both exchanges could find it and both would succeed.
TEST(OAuth, TwoExchangesAtOnceYieldOnePair) {
  SsoStack s;
  auto c = s.stack.Client();
  const std::string generate = "/qix.svc.user.TokenService/GenerateApplicationToken";
  for (size_t round = 0; round < 5; ++round) {
    // Each round needs a fresh code, since the previous one has been used up.
    std::string code = Code(c);
    // The first to claim the code is held inside the token service while the other one tries.
    s.stack.backend().Hold(generate);
    // Each thread has its own client, so the two exchanges do not wait for each other on one
    // connection.
    auto one = std::async(std::launch::async, [&] { testsupport::HttpClient x(s.stack.port()); return Exchange(x, code); });
    auto two = std::async(std::launch::async, [&] { testsupport::HttpClient x(s.stack.port()); return Exchange(x, code); });
    // Recorded calls add up over the rounds, so round 0 waits for one call and round 4 for five.
    // This fits only because the losing exchange never gets to the token service.
    ASSERT_TRUE(s.stack.backend().WaitForCalls(generate, round + 1));
    s.stack.backend().Release(generate);
    auto a = one.get(), b = two.get();
    ASSERT_TRUE(a && b);
    int ok = (Json(a->body).at("code") == 200) + (Json(b->body).at("code") == 200);
    // Which of the two wins is left open; only the number of winners is fixed.
    EXPECT_EQ(ok, 1) << a->body << b->body;
  }
}

TEST(OAuth, TestModeKeepsTheCodeAndAFailedIssueGivesItBack) {
  // With Mode set to "test" a code survives its exchange, so the same one is accepted twice below.
  SsoStack test_mode([](config::Config& c) { c.Mode = "test"; });
  auto c = test_mode.stack.Client();
  std::string code = Code(c);
  EXPECT_EQ(Json(Exchange(c, code)->body).at("code"), 200);
  EXPECT_EQ(Json(Exchange(c, code)->body).at("code"), 200);

  SsoStack s;
  auto c2 = s.stack.Client();
  code = Code(c2);
  // Registering a method again replaces its handler. From here on, issuing fails after the code
  // has been claimed, and the client sees 500.
  s.stack.backend().On<qix::svc::user::GenerateApplicationTokenRequest, qix::svc::user::GenerateApplicationTokenResponse>(
      "/qix.svc.user.TokenService/GenerateApplicationToken",
      [](const auto&, auto&) { return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"); });
  EXPECT_EQ(Json(Exchange(c2, code)->body).at("code"), 500);
  // Staging again brings back the working handler with the same tables. The old code must now be
  // accepted, which shows that the failed attempt restored it.
  ssotest::Stage(s.stack.backend(), s.d, s.stack.redis());
  EXPECT_EQ(Json(Exchange(c2, code)->body).at("code"), 200);
}

TEST(Cas, AuthorizeTicketsAndVerify) {
  SsoStack s;
  auto c = s.stack.Client();
  // The authorize request does two things: it sends the user back with a ticket and leaves a
  // ticket-granting ticket in Redis.
  auto a = c.Request("GET", "/v2/user/sso/cas/authorize?app_key=app-1&redirect_uri=https://app.test/back", {{"X-Wuvo-User-Id", "42"}});
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 302) << a->body;
  std::string ticket = QueryOf(a->Header("Location"))["ticket"];
  ASSERT_FALSE(ticket.empty());
  auto gen = s.stack.backend().Requests<qix::svc::user::GenerateApplicationTokenRequest>(
      "/qix.svc.user.TokenService/GenerateApplicationToken");
  ASSERT_EQ(gen.size(), 1u);
  // A CAS ticket is an access token alone. The request has no refresh part, so the fake service
  // makes no refresh token.
  EXPECT_FALSE(gen[0].has_generate_refresh_token());
  auto tgts = s.stack.redis().Command(rt::Fiber::Thread(), {"KEYS", "wuvo:user:cas_auth_ticket:*"});
  ASSERT_EQ(tgts->elements.size(), 1u);
  // The ticket-granting ticket is not in the redirect, so the test reads it from its Redis key by
  // cutting off the prefix.
  std::string tgt = tgts->elements[0].str.substr(std::string("wuvo:user:cas_auth_ticket:").size());
  // It lives as long as the cookie, 1200 seconds.
  EXPECT_NEAR(s.stack.redis().Command(rt::Fiber::Thread(), {"TTL", tgts->elements[0].str})->integer, 1200, 2);

  Headers json{{"Content-Type", "application/json"}};
  // Asking twice with one ticket-granting ticket shows that it is not used up, and that each
  // request yields a new service ticket.
  std::string st1 = std::string(Json(c.Request("POST", "/v2/user/sso/cas/get-service-ticket-by-tgt", json,
                                               R"({"ticket_granting_ticket":")" + tgt + R"("})")->body).at("data").at("service_ticket").as_string());
  std::string st2 = std::string(Json(c.Request("POST", "/v2/user/sso/cas/get-service-ticket-by-tgt", json,
                                               R"({"ticket_granting_ticket":")" + tgt + R"("})")->body).at("data").at("service_ticket").as_string());
  EXPECT_NE(st1, st2);
  // An unknown ticket-granting ticket gets the same code as an unknown OAuth code.
  EXPECT_EQ(Json(c.Request("POST", "/v2/user/sso/cas/get-service-ticket-by-tgt", json, R"({"ticket_granting_ticket":"x"})")->body).at("code"),
            30004);

  Headers app{{"Content-Type", "application/json"}, {"X-Wuvo-App-Key", "app-1"}, {"X-Wuvo-App-Secret", "s3cret"}};
  a = c.Request("POST", "/v2/user/sso/cas/verify-ticket", app, R"({"service_ticket":")" + ticket + R"("})");
  EXPECT_EQ(Json(a->body).at("data"), Json(R"({"ok":true,"user_id":"42"})"));
  // The ticket is the token itself, so deleting its hash revokes it. The next verification still
  // succeeds as a request, but reports ok false and leaves out the user id.
  ASSERT_TRUE(s.stack.redis().Del(rt::Fiber::Thread(), {"wuvo:app:token:" + ticket}));  // revoked
  a = c.Request("POST", "/v2/user/sso/cas/verify-ticket", app, R"({"service_ticket":")" + ticket + R"("})");
  EXPECT_EQ(Json(a->body), Json(R"({"code":200,"message":"succeed","data":{"ok":false}})"));
  Headers wrong{{"Content-Type", "application/json"}, {"X-Wuvo-App-Key", "app-1"}, {"X-Wuvo-App-Secret", "no"}};
  // st1 was never revoked, so the refusal can only come from the wrong secret.
  a = c.Request("POST", "/v2/user/sso/cas/verify-ticket", wrong, R"({"service_ticket":")" + st1 + R"("})");
  EXPECT_EQ(Json(a->body).at("code"), 20001);
}

TEST(Cas, RefusesForeignRedirectsAndDisabledApplications) {
  SsoStack s;
  auto c = s.stack.Client();
  // An address on another host is answered directly with 30006 and not redirected to, as in the
  // OAuth flow.
  auto a = c.Request("GET", "/v2/user/sso/cas/authorize?app_key=app-1&redirect_uri=https://evil.test/x", {{"X-Wuvo-User-Id", "42"}});
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(Json(a->body).at("code"), 30006);
  // The handlers share this table, so the change applies to the next request without staging
  // again.
  s.d->apps["app-1"].set_is_enabled(false);
  a = c.Request("GET", "/v2/user/sso/cas/authorize?app_key=app-1&redirect_uri=https://app.test/x", {{"X-Wuvo-User-Id", "42"}});
  EXPECT_EQ(a->status, 302);
  // The redirect address itself is acceptable, so the error goes to the application. No
  // Accept-Language is sent, and the text comes back in Chinese.
  EXPECT_EQ(QueryOf(a->Header("Location"))["error"], "应用已被禁用");
  a = c.Request("GET", "/v2/user/sso/is-login", {{"X-Wuvo-App-Key", "app-1"}, {"X-Wuvo-User-Id", "42"}});
  // The login check has no address to redirect to and reports the disabled application in its JSON
  // answer.
  EXPECT_EQ(Json(a->body), Json(R"({"code":500,"message":"应用已被禁用","data":null})"));
  // Without this setting the settings service answers 40001. The application is enabled again
  // first, so that its own error cannot hide this one.
  s.d->settings.erase("cookie_settings");
  s.d->apps["app-1"].set_is_enabled(true);
  a = c.Request("GET", "/v2/user/sso/cas/authorize?app_key=app-1&redirect_uri=https://app.test/x", {{"X-Wuvo-User-Id", "42"}});
  EXPECT_EQ(QueryOf(a->Header("Location"))["error_code"], "40001");
  // None of the requests above may leave a ticket-granting ticket behind. The last one fails while
  // its lifetime is being looked up, so nothing may be stored before that is known.
  EXPECT_TRUE(s.stack.redis().Command(rt::Fiber::Thread(), {"KEYS", "wuvo:user:cas_auth_ticket:*"})->elements.empty());
}

TEST(Cas, TheApplicationsAccessListDecidesAsForOAuth) {
  SsoStack s;
  s.d->effects["44"] = qix::svc::application::Deny;
  auto c = s.stack.Client();
  auto a = c.Request("GET", "/v2/user/sso/cas/authorize?app_key=app-1&redirect_uri=https://app.test/x", {{"X-Wuvo-User-Id", "44"}});
  // Denial is reported through the redirect, with the same code 30007 that the OAuth route gives.
  ASSERT_EQ(a->status, 302);
  auto query = QueryOf(a->Header("Location"));
  EXPECT_EQ(query["error_code"], "30007");
  // count is used because operator[] would insert the key it looks for.
  EXPECT_EQ(query.count("ticket"), 0u);
  EXPECT_TRUE(s.stack.redis().Command(rt::Fiber::Thread(), {"KEYS", "wuvo:user:cas_auth_ticket:*"})->elements.empty());
  // The access check has to come before anything is issued: neither a ticket in Redis nor a call
  // to the token service may remain from a denied user.
  EXPECT_TRUE(s.stack.backend().Calls("/qix.svc.user.TokenService/GenerateApplicationToken").empty());
  auto asked = s.stack.backend().Requests<qix::svc::application::GetEntityAuthAccessRequest>(
      "/qix.svc.application.ApplicationService/GetEntityAuthAccess");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].entity_id(), "44");
  // The access service is asked with the application's id, although the request carried only its
  // key.
  EXPECT_EQ(asked[0].app_id(), "a1");
}

TEST(Sso, LogoutByTokenAndIsLogin) {
  SsoStack s;
  auto c = s.stack.Client();
  auto& r = s.stack.redis();
  // The two tokens belong to different users on purpose of the check below: whichever id is
  // revoked tells which token the server went by.
  ASSERT_TRUE(r.HSet(rt::Fiber::Thread(), "wuvo:app:token:at", {{"userId", "42"}}));
  ASSERT_TRUE(r.HSet(rt::Fiber::Thread(), "wuvo:app:refresh_token:rt", {{"userId", "43"}}));
  auto a = c.Request("POST", "/v2/user/sso/logout-by-token", {{"Content-Type", "application/json"}},
                     R"({"access_token":"at","refresh_token":"rt"})");
  EXPECT_EQ(Json(a->body).at("code"), 200);
  // The access token's hash must be gone. The fake revoke call does not touch Redis, so the server
  // has to delete it itself.
  EXPECT_FALSE(*r.HGet(rt::Fiber::Thread(), "wuvo:app:token:at", "userId"));
  auto revoked = s.stack.backend().Requests<qix::svc::user::RevokeTokenByUserIdDeviceTypeRequest>(
      "/qix.svc.user.TokenService/RevokeTokenByUserIdDeviceType");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].user_ids(0), "43");  // the refresh token names the user
  // Logging out with an unknown token is not an error. No user can be found for it, so the number
  // of revoke calls stays at one.
  a = c.Request("POST", "/v2/user/sso/logout-by-token", {{"Content-Type", "application/json"}}, R"({"access_token":"gone"})");
  EXPECT_EQ(Json(a->body).at("code"), 200);
  EXPECT_EQ(s.stack.backend().Calls("/qix.svc.user.TokenService/RevokeTokenByUserIdDeviceType").size(), 1u);

  a = c.Request("GET", "/v2/user/sso/is-login", {{"X-Wuvo-App-Key", "app-1"}, {"X-Wuvo-User-Id", "42"}});
  EXPECT_EQ(Json(a->body).at("code"), 200);
  // Without a user id the request counts as malformed and gets 400, not an answer saying that no
  // one is logged in.
  a = c.Request("GET", "/v2/user/sso/is-login", {{"X-Wuvo-App-Key", "app-1"}});
  EXPECT_EQ(a->status, 400);
}

TEST(Tokens, RefreshVerifyRevokeAndWhose) {
  SsoStack s;
  auto c = s.stack.Client();
  Headers h{{"X-Wuvo-Req-From", "App"}, {"Content-Type", "application/json"}, {"Accept-Language", "en"}};
  // Both status codes the token service can fail with here must come out as the same 30008 and its
  // standard text; the service's own 99 and "x" do not reach the client.
  for (int sub : {32, 33}) {
    s.stack.backend().On<qix::svc::user::RefreshTokenRequest, qix::svc::user::RefreshTokenResponse>(
        "/qix.svc.user.TokenService/RefreshToken", [sub](const auto&, auto&) { return testsupport::FakeBackend::Error(sub, 99, "x"); });
    auto a = c.Request("POST", "/v2/user/token/refresh-token", h, R"({"refresh_token":"r"})");
    EXPECT_EQ(Json(a->body), Json(R"({"code":30008,"message":"token is invalid or expired","data":null})"));
  }
  s.stack.backend().On<qix::svc::user::RefreshTokenRequest, qix::svc::user::RefreshTokenResponse>(
      "/qix.svc.user.TokenService/RefreshToken", [](const auto& req, auto& resp) {
        resp.mutable_token()->set_access_token("new");
        // Echoing the requested lifetime makes the server's choice visible: the 1200 in the answer
        // comes from the cookie settings. The refresh token is left unset and appears as an empty
        // string.
        resp.mutable_token()->set_expire_in(req.expire_in());
        return grpc::Status::OK;
      });
  // Stored before the refresh so that the new token has an owner; without one the audit message
  // could not name alice.
  ASSERT_TRUE(s.stack.redis().HSet(rt::Fiber::Thread(), "wuvo:app:token:new", {{"userId", "42"}}));
  auto a = c.Request("POST", "/v2/user/token/refresh-token", h, R"({"refresh_token":"r","token_type":1})");
  EXPECT_EQ(Json(a->body).at("data"), Json(R"({"access_token":"new","expire_in":1200,"refresh_token":"","refresh_after":0})"));

  // No hash exists for this token, so the service answers ok false, and the route passes that on
  // as a success.
  a = c.Request("POST", "/v2/user/token/verify-token", h, R"({"token":"nope","token_type":1})");
  EXPECT_EQ(Json(a->body).at("data"), Json(R"({"ok":false})"));

  // Stage installs no handler for RevokeToken, so a test that revokes a token has to add one.
  s.stack.backend().On<qix::svc::user::RevokeTokenRequest, google::protobuf::Empty>(
      "/qix.svc.user.TokenService/RevokeToken", [](const auto&, auto&) { return grpc::Status::OK; });
  a = c.Request("POST", "/v2/user/token/revoke-token", h, "{}");
  EXPECT_EQ(Json(a->body).at("code"), 200);
  auto revoke = s.stack.backend().Requests<qix::svc::user::RevokeTokenRequest>("/qix.svc.user.TokenService/RevokeToken");
  ASSERT_EQ(revoke.size(), 1u);
  // A body without a token is not refused; the empty value is passed to the token service as it
  // is.
  EXPECT_EQ(revoke[0].access_token(), "");

  ASSERT_TRUE(s.stack.redis().HSet(rt::Fiber::Thread(), "wuvo:app:token:t1", {{"userId", "42"}}));
  // GetUser is not staged by the fixture either. The outer id is set in the user's extension list,
  // from which the route takes the outer_id of its answer.
  s.stack.backend().On<qix::svc::user::GetUserRequest, qix::svc::user::GetUserResponse>(
      "/qix.svc.user.UserService/GetUser", [](const auto& req, auto& resp) {
        resp.mutable_user()->set_id(req.id());
        resp.mutable_user()->set_name("alice");
        resp.mutable_user()->mutable_ext()->add_outer_ids("o-1");
        return grpc::Status::OK;
      });
  a = c.Request("POST", "/v2/user/token/get-user-by-token", h, R"({"access_token":"t1","token_type":1})");
  EXPECT_EQ(Json(a->body).at("data"), Json(R"({"user":{"user_id":"42","outer_id":"o-1","name":"alice"}})"));

  // Six requests were made above: three refreshes, of which two failed, then one verify, one
  // revoke and one user lookup. Events can arrive late and in any order, so the messages are
  // gathered in a set.
  ASSERT_TRUE(s.stack.backend().WaitForCalls("/qix.svc.audit_log.AuditLogService/CreateAuditLog", 6));
  std::set<std::string> messages;
  for (const auto& r : s.stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(
           "/qix.svc.audit_log.AuditLogService/CreateAuditLog"))
    messages.insert(r.audit_log().message());
  EXPECT_TRUE(messages.contains("通过令牌获取alice用户信息成功")) << *messages.begin();
  EXPECT_TRUE(messages.contains("刷新alice登录令牌成功"));  // the new token's owner, read for the event
}

// The owner of a revoked token is read only for the audit event: with events off, not at all.
TEST(Tokens, ARevokeReadsTheOwnerOnlyForTheAuditEvent) {
  // The same revoke runs with audit events on and off; only the extra lookup and the event may
  // differ.
  for (bool upload : {true, false}) {
    SsoStack s([upload](config::Config& c) { c.UploadLog = upload; });
    s.stack.backend().On<qix::svc::user::RevokeTokenRequest, google::protobuf::Empty>(
        "/qix.svc.user.TokenService/RevokeToken", [](const auto&, auto&) { return grpc::Status::OK; });
    // The owner is stored so that the lookup, when it takes place, finds user 42 and the message
    // can name alice.
    ASSERT_TRUE(s.stack.redis().HSet(rt::Fiber::Thread(), "wuvo:app:token:t1", {{"userId", "42"}}));
    auto a = s.stack.Client().Request("POST", "/v2/user/token/revoke-token",
                                      {{"X-Wuvo-Req-From", "App"}, {"Content-Type", "application/json"}},
                                      R"({"access_token":"t1","token_type":1})");
    EXPECT_EQ(Json(a->body).at("code"), 200);
    // The revoke itself needs no owner, so the call count is 1 with events on and 0 with them off.
    EXPECT_EQ(s.stack.backend().Calls("/qix.svc.user.TokenService/GetUserIdByToken").size(), upload ? 1u : 0u);
    // With events off there is nothing to wait for, so the rest applies only to the first round.
    if (!upload) continue;
    ASSERT_TRUE(s.stack.backend().WaitForCalls("/qix.svc.audit_log.AuditLogService/CreateAuditLog", 1));
    // Indexing the first request is valid because the wait above has already made sure that one
    // arrived.
    EXPECT_EQ(s.stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(
                  "/qix.svc.audit_log.AuditLogService/CreateAuditLog")[0].audit_log().message(),
              "撤销alice登录令牌成功");
  }
}

}  // namespace
}  // namespace ubff
