/*
 * Drives the login and logout routes over HTTP against an SsoStack and checks three sides of each
 * run: the JSON answer, the calls the fake backend recorded and the keys left in Redis. Most tests
 * concern the lockout, where an attempt is counted per user and address before the password is
 * checked, and given back if it does not end in a wrong password. Tests steer the server by
 * editing the settings table between requests. Each test builds its own stack, so recorded calls
 * start from none, and later counts in a test include its earlier requests.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <future>

#include "base/encoding.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "sso_fixture.h"
#include "support/transport_key.h"

namespace ubff {
namespace {

using ssotest::SsoStack;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers are compared as parsed values, so key order and spacing do not matter. Text that is not
// JSON throws and fails the test.
boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

// Sends one login. The headers in extra come after the standard ones, and a client address is
// added only if extra brings none.
std::optional<testsupport::HttpAnswer> Login(testsupport::HttpClient& c, const std::string& user, const std::string& pw,
                                             Headers extra = {}) {
  Headers h{{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"Content-Type", "application/json"}};
  if (std::none_of(extra.begin(), extra.end(), [](const auto& f) { return f.first == "X-Forwarded-For"; }))
    h.emplace_back("X-Forwarded-For", "10.0.0.1");
  h.insert(h.end(), extra.begin(), extra.end());
  boost::json::object body{{"username", user}, {"password", pw}};
  return c.Request("POST", "/v2/user/login", h, boost::json::serialize(body));
}

TEST(Login, IssuesATokenPair) {
  SsoStack s;
  auto c = s.stack.Client();
  auto a = Login(c, "alice", "pw");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->Header("X-Wuvo-User-Id"), "42");
  // The 1200 comes from the cookie settings: the server asks for that lifetime, and the fake
  // service echoes it. refresh_after is 0 because the fake never sets it.
  EXPECT_EQ(Json(a->body), Json(R"({"code":200,"message":"succeed","data":{"id":"42","token":{"access_token":"user-at-1",)"
                                R"("expire_in":1200,"refresh_token":"user-rt-1","refresh_after":0}}})"));
  auto gen = s.stack.backend().Requests<qix::svc::user::GenerateUserTokenRequest>("/qix.svc.user.TokenService/GenerateUserToken");
  ASSERT_EQ(gen.size(), 1u);
  EXPECT_EQ(gen[0].user_id(), "42");
  EXPECT_EQ(gen[0].generate_access_token().expire_in(), 1200);
  // 259200 seconds are three days, independent of the cookie lifetime.
  EXPECT_EQ(gen[0].generate_refresh_token().expire_in(), 259200);
  // Login sends no User-Agent header, and the device type is then reported as unknown.
  EXPECT_EQ(gen[0].device_info().device_type(), qix::svc::user::UnknownDevice);
  // Other failures of the password check are answered as they are and not counted.
  a = Login(c, "nobody", "x", {{"Accept-Language", "en"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("code"), 10001);
}

TEST(Login, LocksAfterTheLimitWithRemainingAttempts) {
  SsoStack s;
  auto c = s.stack.Client();
  // The number shown still includes the attempt just refused: with a limit of 3 the first failure
  // says 3, the third says 1, and the fourth attempt locks.
  const char* en[] = {"password is wrong. remaining attempts: 3", "password is wrong. remaining attempts: 2",
                      "password is wrong. remaining attempts: 1",
                      "too many login failures, account is locked, please try again leater"};
  for (const char* want : en) {
    auto a = Login(c, "alice", "bad", {{"Accept-Language", "en"}});
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("message"), want);
  }
  auto ttl = s.stack.redis().Command(rt::Fiber::Thread(), {"TTL", "wuvo:user:locked_account:alice"});
  ASSERT_TRUE(ttl);
  // The lock lives as long as lock_duration, 600 seconds; the tolerance allows for time spent
  // since it was written.
  EXPECT_NEAR(ttl->integer, 600, 2);
  // The interceptor route learns the user from a header and must report the same lock as the login
  // route.
  auto a = c.Request("GET", "/v2/user/login-interceptor", {{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"X-Wuvo-User-Name", "alice"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("code"), 10002);
  // The login route refuses the locked account too, right password or not, before checking it and
  // without counting the attempt. The attempt past the limit was refused unchecked as well.
  for (const char* password : {"pw", "bad"}) {
    a = Login(c, "alice", password, {{"Accept-Language", "en"}});
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("code"), 10002) << password;
  }
  EXPECT_TRUE(s.stack.backend().Calls("/qix.svc.user.TokenService/GenerateUserToken").empty());
  // Six attempts were made, four in the first loop and two against the locked account, but only
  // the first three reached the password check.
  EXPECT_EQ(s.stack.backend().Calls("/qix.svc.user.UserService/CheckUserPassword").size(), 3u);
  // Each address counts apart; Chinese texts.
  for (const char* address : {"10.0.0.9", "10.0.0.8"}) {
    a = Login(c, "bob", "bad", {{"X-Forwarded-For", address}, {"Accept-Language", "zh-CN"}});
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("message"), "密码错误. 剩余尝试次数: 3") << address;
  }
  // The detail belonged to those answers only.
  s.d->settings["login_settings"] = R"({"force_update_pwd":false})";
  a = Login(c, "bob", "bad", {{"Accept-Language", "en"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("message"), "password is wrong");
}

TEST(Login, LimitZeroLocksAtOnceAndWindowZeroNeverCounts) {
  SsoStack s;
  auto c = s.stack.Client();
  // With a limit of 0 the first attempt is already one too many, so it locks the account instead
  // of reporting a wrong password.
  s.d->settings["login_settings"] = ssotest::Lockout(0, 300);
  auto a = Login(c, "alice", "bad");
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("code"), 10002);
  // A window of 0 seconds holds no earlier attempt, so each try looks like the first: the count
  // stays at 3 and the account is never locked.
  s.d->settings["login_settings"] = ssotest::Lockout(3, 0);
  for (int i = 0; i < 4; ++i) {
    a = Login(c, "bob", "bad", {{"Accept-Language", "en"}});
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("message"), "password is wrong. remaining attempts: 3");
  }
  // The new address starts a fresh count, which puts ten attempts in the answer's reach.
  s.d->settings["login_settings"] = ssotest::Lockout(10, 300);
  a = Login(c, "bob", "bad", {{"Accept-Language", "en"}, {"X-Forwarded-For", "10.1.1.1"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("message"), "password is wrong");  // ten remaining: no detail
}

// How many times Redis ran `command` since the last CONFIG RESETSTAT.
int64_t CommandCalls(redis::Client& redis, const std::string& command) {
  // INFO commandstats has one entry per command that ran, such as cmdstat_set:calls=1,usec=...
  // Searching up to ":calls=" keeps "set" from matching setex. No entry means the command never
  // ran, hence 0; -1 says that INFO itself failed.
  auto info = redis.Command(rt::Fiber::Thread(), {"INFO", "commandstats"});
  if (!info) return -1;
  const std::string field = "cmdstat_" + command + ":calls=";
  const auto at = info->str.find(field);
  // stoll stops at the comma after the number, so the rest of the text does no harm.
  return at == std::string::npos ? 0 : std::stoll(info->str.substr(at + field.size()));
}

TEST(Login, ParallelGuessesGetNoMoreChecksThanTheLimit) {
  SsoStack s;
  // Reset after the stack is built, so that commands from its start-up do not enter the count.
  ASSERT_TRUE(s.stack.redis().Command(rt::Fiber::Thread(), {"CONFIG", "RESETSTAT"}));
  constexpr int kAttempts = 50;
  std::vector<std::future<int64_t>> answers;
  for (int i = 0; i < kAttempts; ++i)
    answers.push_back(std::async(std::launch::async, [&] {
      // Each thread opens its own client, so the requests are not lined up on one connection.
      testsupport::HttpClient c(s.stack.port());
      auto a = Login(c, "alice", "bad");
      // A failed request yields -1, which is neither locked nor wrong, so the totals below would
      // expose it.
      return a ? Json(a->body).at("code").as_int64() : -1;
    }));
  int locked = 0, wrong = 0;
  for (auto& f : answers) {
    auto code = f.get();
    locked += code == 10002;
    wrong += code == 30101;
  }
  // Limit 3: three passwords checked, whatever the parallelism; the fourth attempt locked the
  // account (the only lock written) and every other one was refused without a check.
  const size_t checks = s.stack.backend().Calls("/qix.svc.user.UserService/CheckUserPassword").size();
  EXPECT_EQ(checks, 3u) << "password checks for a limit of 3";
  EXPECT_EQ(wrong, 3);
  EXPECT_EQ(locked, kAttempts - 3);
  // SET runs once although 47 answers said locked: only one attempt may write the lock. Using SET
  // anywhere else in the login path would break this count.
  EXPECT_EQ(CommandCalls(s.stack.redis(), "set"), 1) << "locks written";
  EXPECT_TRUE(s.stack.redis().Get(rt::Fiber::Thread(), "wuvo:user:locked_account:alice").value());
}

TEST(Login, AttemptsThatEndOtherwiseAreGivenBack) {
  SsoStack s;
  auto c = s.stack.Client();
  // Counts the whole sorted set of attempts for a user at the address Login sends by default,
  // whatever their scores.
  auto counted = [&](const std::string& user) {
    return s.stack.redis().ZCount(rt::Fiber::Thread(), "wuvo:user:login_attempt:" + user + ":10.0.0.1", "-inf", "+inf").value();
  };
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Json(Login(c, "alice", "bad")->body).at("code"), 30101);
  EXPECT_EQ(counted("alice"), 2);
  // The right password, and a failure other than a wrong password, leave the count as it was.
  EXPECT_EQ(Json(Login(c, "alice", "pw")->body).at("code"), 200);
  EXPECT_EQ(counted("alice"), 2);
  EXPECT_EQ(Json(Login(c, "nobody", "pw")->body).at("code"), 10001);
  EXPECT_EQ(counted("nobody"), 0);
  // The third wrong password is still allowed (one attempt left), the fourth attempt locks.
  auto a = Login(c, "alice", "bad", {{"Accept-Language", "en"}});
  EXPECT_EQ(Json(a->body).at("message"), "password is wrong. remaining attempts: 1");
  // Even the right password is refused here: two earlier failures and the third one use up the
  // limit, so this attempt is turned away before its check.
  a = Login(c, "alice", "pw");
  EXPECT_EQ(Json(a->body).at("code"), 10002);
  // Five checks: two wrong passwords, one right, one unknown user and the third wrong password.
  // The last attempt adds none.
  EXPECT_EQ(s.stack.backend().Calls("/qix.svc.user.UserService/CheckUserPassword").size(), 5u);
}

TEST(Login, TransportedPasswords) {
  // With a private key configured, clients send the password encrypted. The stored password is
  // plain, so a success shows that the server decrypted it before asking the user service.
  testsupport::TransportKey key;
  const std::string key_text = key.PrivateBase64();
  SsoStack s([&](config::Config& c) {
    c.RawPwdToRpc = true;
    c.PasswordPrivateKey = key_text;
  });
  auto c = s.stack.Client();
  auto a = Login(c, "alice", key.Encrypt("pw"));
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("code"), 200);
  // Three ways to be undecryptable: the bare password, valid Base64 around something that is not
  // ciphertext, and text that is not Base64.
  for (std::string garbage : {std::string("pw"), Base64Encode("not encrypted"), std::string("***")}) {
    a = Login(c, "alice", garbage, {{"Accept-Language", "en"}});
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body), Json(R"({"code":30103,"message":"password is invalid","data":null})"));
  }
  EXPECT_EQ(s.stack.backend().Calls("/qix.svc.user.UserService/CheckUserPassword").size(), 1u);  // not counted, not asked
}

TEST(Logout, RoutesAndTheirAudit) {
  SsoStack s;
  auto c = s.stack.Client();
  Headers h{{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"Content-Type", "application/json"}};
  // An empty access token still counts as a successful logout, but nothing is revoked. The user id
  // in the body supplies the name for the audit event.
  auto a = c.Request("POST", "/v2/user/logout", h, R"({"access_token":"","X-Wuvo-User-Id":"42"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("code"), 200);
  EXPECT_TRUE(s.stack.backend().Calls("/qix.svc.user.TokenService/RevokeToken").empty());
  // Without the user id in the body the request is refused with 400.
  a = c.Request("POST", "/v2/user/logout", h, R"({"access_token":"x"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);

  a = c.Request("POST", "/v2/user/logout-users", h, R"({"user_ids":["42","43"]})");
  ASSERT_TRUE(a);
  auto revoked = s.stack.backend().Requests<qix::svc::user::RevokeTokenByUserIdDeviceTypeRequest>(
      "/qix.svc.user.TokenService/RevokeTokenByUserIdDeviceType");
  // Both users go into a single revoke call that covers three device types.
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].device_types_size(), 3);

  auto phone = h;
  // The User-Agent decides which device type is logged out; this one is taken as a phone, so only
  // Mobile is revoked.
  phone.emplace_back("User-Agent", "Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148");
  a = c.Request("POST", "/v2/user/logout-same-device-type-on-active", phone, R"({"user_id":"42"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("data"), Json(R"({"device_names":["PC-1"]})"));
  revoked = s.stack.backend().Requests<qix::svc::user::RevokeTokenByUserIdDeviceTypeRequest>(
      "/qix.svc.user.TokenService/RevokeTokenByUserIdDeviceType");
  // Requests returns what has been recorded since the stack started, so this route's call is the
  // second one.
  ASSERT_EQ(revoked.size(), 2u);
  ASSERT_EQ(revoked[1].device_types_size(), 1);
  EXPECT_EQ(revoked[1].device_types(0), qix::svc::user::Mobile);

  // Three routes succeeded above. Their events may arrive after the answers and in any order, so
  // the test waits and then collects the messages in a set.
  ASSERT_TRUE(s.stack.backend().WaitForCalls("/qix.svc.audit_log.AuditLogService/CreateAuditLog", 3));
  std::set<std::string> messages;
  for (const auto& r : s.stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(
           "/qix.svc.audit_log.AuditLogService/CreateAuditLog"))
    messages.insert(r.audit_log().message());
  EXPECT_TRUE(messages.contains("登出用户alice"));
  // Requests named users only by id; the names in the messages come from a user lookup whose order
  // is left open.
  EXPECT_TRUE(messages.contains("下线[alice,bob]") || messages.contains("下线[bob,alice]"));
  EXPECT_TRUE(messages.contains("alice下线设备:PC-1"));
}

}  // namespace
}  // namespace ubff
