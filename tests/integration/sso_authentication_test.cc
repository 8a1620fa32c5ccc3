/*
 * Drives the endpoints a gateway consults before it forwards a request, over HTTP and with a Redis
 * server behind the service. Most of the tests plant session tokens in Redis, call
 * /v2/user/authentication and check the status, the headers handed back and what became of the
 * stored session. X-Forwarded-Uri names the route the client asked for and X-Wuvo-Req-From the
 * kind of client; with the token they decide between a pass, a login redirect and a 401. The
 * remaining tests cover application credentials and the key for encrypted passwords. The Redis
 * server is shared between tests, so one that stops it must start it again.
 */
#include <gtest/gtest.h>

#include <cctype>

#include <boost/json/parse.hpp>

#include "base/encoding.h"
#include "qix/svc/application/application.grpc.pb.h"
#include "sso_fixture.h"
#include "support/transport_key.h"

namespace ubff {
namespace {

using ssotest::SsoStack;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Covers where a token may come from and which identity it yields. The kind of client matters as
// well: the token adm passes from BS-AdminPlatform but gives 401 from BS-UserPlatform.
TEST(Authentication, TokensFromHeaderCookieAndSsoHeader) {
  SsoStack s;
  auto& redis = s.stack.redis();
  // User and admin tokens are plain strings that hold the user id, each kind under its own key
  // prefix.
  ASSERT_TRUE(redis.SetEx(rt::Fiber::Thread(), "wuvo:user:token:ut", "42", std::chrono::seconds(60)));
  ASSERT_TRUE(redis.SetEx(rt::Fiber::Thread(), "wuvo:admin:token:adm", "7", std::chrono::seconds(60)));
  // An application's token is a hash instead, with the user id in its userId field.
  ASSERT_TRUE(redis.HSet(rt::Fiber::Thread(), "wuvo:app:token:apt", {{"userId", "43"}}));
  auto c = s.stack.Client();
  // An empty expected value means that the answer must carry nothing under that header. A token
  // from a cookie is answered back even when it is unknown, as the row with "nope" shows.
  struct Case {
    const char* name;
    Headers headers;
    int status;
    const char* user_id;
    const char* user_type;
    const char* authorization;  // answered back for a cookie token
  } cases[] = {
      {"user header", {{"Authorization", "ut"}}, 200, "42", "User", ""},
      {"header wins over cookie", {{"Authorization", "ut"}, {"Cookie", "token=adm"}}, 200, "42", "User", ""},
      {"cookie", {{"Cookie", "a=b; token=ut"}}, 200, "42", "User", "ut"},
      {"admin console", {{"Authorization", "adm"}, {"X-Wuvo-Req-From", "BS-AdminPlatform"}}, 200, "7", "Admin", ""},
      {"admin token elsewhere", {{"Authorization", "adm"}, {"X-Wuvo-Req-From", "BS-UserPlatform"}}, 401, "", "", ""},
      {"sso header", {{"X-Wuvo-SSO-Token", "apt"}, {"X-Wuvo-Req-From", "App"}}, 200, "43", "User", ""},
      {"unknown cookie token", {{"Cookie", "token=nope"}, {"X-Wuvo-Req-From", "CS"}}, 401, "", "", "nope"},
      {"no token", {{"X-Wuvo-Req-From", "CS"}}, 401, "", "", ""},
      {"spoofed identity", {{"X-Wuvo-Req-From", "CS"}, {"X-Wuvo-User-Id", "1"}, {"X-Wuvo-User-Type", "Admin"}}, 401, "", "", ""},
      {"spoofed identity, real token", {{"Authorization", "ut"}, {"X-Wuvo-User-Id", "1"}}, 200, "42", "User", ""},
  };
  for (const auto& cs : cases) {
    auto headers = cs.headers;
    // Rows that do not care about the kind of client get the user platform; the others keep the
    // one they name.
    if (std::none_of(headers.begin(), headers.end(), [](const auto& h) { return h.first == "X-Wuvo-Req-From"; }))
      headers.emplace_back("X-Wuvo-Req-From", "BS-UserPlatform");
    // A route that needs a session, so the outcome of a row depends on its token and kind of
    // client alone.
    headers.emplace_back("X-Forwarded-Uri", "/v2/user/user/get-user-by-id");
    headers.emplace_back("X-Wuvo-Trace", "t1");
    auto a = c.Request("GET", "/v2/user/authentication", headers);
    ASSERT_TRUE(a) << cs.name;
    EXPECT_EQ(a->status, cs.status) << cs.name;
    // For the spoofed rows this shows that the id 1 sent by the client is dropped or replaced by
    // the token's, although other X-Wuvo headers are echoed.
    EXPECT_EQ(a->Header("X-Wuvo-User-Id"), cs.user_id) << cs.name;
    EXPECT_EQ(a->Header("X-Wuvo-User-Type"), cs.user_type) << cs.name;
    EXPECT_EQ(a->Header("Authorization"), cs.authorization) << cs.name;
    EXPECT_EQ(a->Header("X-Wuvo-Trace"), "t1") << cs.name;  // the request's own X-Wuvo headers go back
    if (cs.status == 200) {
      EXPECT_EQ(a->body, R"({"code":200,"message":"succeed","data":null})") << cs.name;
    } else {
      EXPECT_EQ(a->body, "") << cs.name;
    }
  }
}

TEST(Authentication, DeviceClientsSkipTheCheckOnTheirRoutes) {
  // The setting is a comma-separated list of path prefixes; the forwarded /v2/x/y below falls
  // under its second entry, /v2/x.
  SsoStack s([](config::Config& c) { c.SkipAuthRoutesWithCS = "/v2/user/user_sn_relation,/v2/x"; });
  auto c = s.stack.Client();
  auto a = c.Request("GET", "/v2/user/authentication",
                     {{"X-Wuvo-Req-From", "CS"}, {"X-Forwarded-Uri", "/v2/x/y"}, {"X-Wuvo-User-Id", "99"}, {"X-Wuvo-Device", "d"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // Nobody was identified on this route, so the id 99 that the client claimed must not come back
  // as if it had been checked.
  EXPECT_FALSE(a->HasHeader("X-Wuvo-User-Id"));
  EXPECT_EQ(a->Header("X-Wuvo-Device"), "d");
  // The same route from another kind of client still needs a token.
  a = c.Request("GET", "/v2/user/authentication", {{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"X-Forwarded-Uri", "/v2/x/y"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 401);
}

// Identity headers spelled otherwise (letter case, "_" for "-") never go back to the gateway.
TEST(Authentication, IdentityHeadersSpelledOtherwiseAreDropped) {
  SsoStack s;
  ASSERT_TRUE(s.stack.redis().SetEx(rt::Fiber::Thread(), "wuvo:user:token:ut", "42", std::chrono::seconds(60)));
  auto c = s.stack.Client();
  // Runs once without a token and once with a valid one, since both the refusal and the pass echo
  // the request's own headers.
  for (const Headers& token : {Headers{}, Headers{{"Authorization", "ut"}}}) {
    Headers h = token;
    h.insert(h.end(), {{"X-Wuvo-Req-From", "CS"}, {"X-Wuvo_User_Id", "1"}, {"x-wuvo_user_TYPE", "Admin"},
                       {"X-WUVO-USER-ID", "2"}, {"X-Wuvo-Device", "d"}});
    auto a = c.Request("GET", "/v2/user/authentication", h);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Header("X-Wuvo-Device"), "d");
    // Goes through all headers instead of asking for one by name, because the point is to find
    // spellings that a lookup by the usual name could miss.
    for (const auto& [name, value] : a->headers) {
      std::string n = name;
      // Folds a name to lower case with dashes, so "X-Wuvo_User_Id" becomes "x-wuvo-user-id". The
      // cast is needed because tolower() is undefined for negative char values.
      for (char& ch : n) ch = ch == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (n == "x-wuvo-user-id") {
        EXPECT_EQ(value, token.empty() ? "<none>" : "42") << name;
      } else if (n == "x-wuvo-user-type") {
        EXPECT_EQ(value, token.empty() ? "<none>" : "User") << name;
      }
    }
  }
}

// Prefix rules match the routed path (decoded, dot segments resolved) at segment boundaries.
TEST(Authentication, PrefixRulesMatchWholeSegmentsOfTheRoutedPath) {
  SsoStack s;
  auto c = s.stack.Client();
  // Dot segments count after decoding: /v2/user/user_sn_relation/../../admin resolves to
  // /v2/admin, which lies outside the bypass, and the form with %2F gives the same. A name that
  // merely starts alike, such as user_sn_relation_admin, is a different segment and does not
  // match.
  struct Case {
    const char* forwarded;
    const char* req_from;
    int status;
  } cases[] = {
      {"/v2/user/user_sn_relation/list-user-sn-relations", "CS", 200},  // the device clients' bypass
      {"/v2/user/user_sn_relation", "CS", 200},
      {"/v2/user/user_sn_relation/../../admin", "CS", 401},
      {"/v2/user/user_sn_relation/..%2F..%2Fadmin", "CS", 401},
      {"/v2/user/user_sn_relation_admin", "CS", 401},
      {"/v2/user/sso/oauth/authorize?app_key=x", "BS-UserPlatform", 302},  // the login redirect
      {"/v2/user/sso/oauth/authorize/../../../user/get-user-by-id", "BS-UserPlatform", 401},
      {"/v2/user/sso/oauth/authorize-elsewhere", "BS-UserPlatform", 401},
  };
  for (const auto& cs : cases) {
    // No token is sent, so the status alone tells which rule applied: 200 for the bypass, 302 for
    // the login redirect and 401 for neither.
    auto a = c.Request("GET", "/v2/user/authentication", {{"X-Wuvo-Req-From", cs.req_from}, {"X-Forwarded-Uri", cs.forwarded}});
    ASSERT_TRUE(a) << cs.forwarded;
    EXPECT_EQ(a->status, cs.status) << cs.forwarded;
  }
}

// Without a valid session a single sign-on route leads to the login page, which receives the route
// as redirect_url. The admin platform has a login page of its own; the first request names no kind
// of client and gets the portal's.
TEST(Authentication, LoginRedirectForSingleSignOnRoutes) {
  SsoStack s;
  auto c = s.stack.Client();
  auto a = c.Request("GET", "/v2/user/authentication",
                     {{"X-Forwarded-Uri", "/v2/user/sso/cas/authorize?app_key=app-1&redirect_uri=https://app.test/cb x"},
                      {"Cookie", "token=gone"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 302);
  // The whole return address is escaped, so its own "?" and "&" stay inside the one redirect_url
  // parameter. The space in "cb x" becomes "+".
  EXPECT_EQ(a->Header("Location"),
            "http://portal.test/login/?redirect_url=http%3A%2F%2Fportal.test%2Flogin%2Fv2%2Fuser%2Fsso%2Fcas%2Fauthorize%3Fapp_key%"
            "3Dapp-1%26redirect_uri%3Dhttps%3A%2F%2Fapp.test%2Fcb+x");
  // The stale cookie token is answered back here too, as it is with a 401.
  EXPECT_EQ(a->Header("Authorization"), "gone");
  a = c.Request("GET", "/v2/user/authentication",
                {{"X-Forwarded-Uri", "/v2/user/sso/oauth/authorize"}, {"X-Wuvo-Req-From", "BS-AdminPlatform"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Header("Location"), "http://admin.test/login/?redirect_url=http%3A%2F%2Fadmin.test%2Flogin%2Fv2%2Fuser%2Fsso%2Foauth%2Fauthorize");
}

// A successful check extends both the token and the account info stored for the user, and rewrites
// nothing in that document except its top-level expiry.
TEST(Authentication, ProlongsTheSessionAndRefreshesOnlyTheExpiry) {
  for (std::string cookie : {R"({"cookie_expire_in":0})", R"({"cookie_expire_in":900})"}) {
    SsoStack s;
    s.d->settings["cookie_settings"] = cookie;
    // A configured lifetime of 0 falls back to 1800 seconds, while 900 is used as it is.
    const int64_t want = cookie.find("900") != std::string::npos ? 900 : 1800;
    auto& redis = s.stack.redis();
    const std::string info_key = "wuvo:braskid:info:" + Base64Encode("42", false);
    // Starts with only 5 seconds left, so a lifetime near 900 or 1800 afterwards can only come
    // from the request.
    ASSERT_TRUE(redis.SetEx(rt::Fiber::Thread(), "wuvo:user:token:ut", "42", std::chrono::seconds(5)));
    // The uneven spacing and the second, nested "expired" are deliberate: parsing and writing the
    // document anew would change the first, and a careless replacement could hit the second. It is
    // stored without a lifetime, so the one read below was set by the request.
    ASSERT_TRUE(redis.Set(rt::Fiber::Thread(), info_key, R"({"name" : "alice", "expired":1, "tags":[1, {"expired":2}]})"));
    auto before = std::chrono::system_clock::now();
    auto a = s.stack.Client().Request("GET", "/v2/user/authentication", {{"Authorization", "ut"}, {"X-Wuvo-Req-From", "BS-UserPlatform"}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    auto ttl = redis.Command(rt::Fiber::Thread(), {"TTL", "wuvo:user:token:ut"});
    ASSERT_TRUE(ttl);
    // Redis reports the remaining time in whole seconds and it is already running down, hence the
    // tolerance of 2.
    EXPECT_NEAR(ttl->integer, want, 2);
    ttl = redis.Command(rt::Fiber::Thread(), {"TTL", info_key});
    EXPECT_NEAR(ttl->integer, want, 2);
    auto doc = redis.Get(rt::Fiber::Thread(), info_key);
    // The outer value tells whether Redis answered, the inner one whether the key exists; both are
    // needed before the text can be read.
    ASSERT_TRUE(doc && *doc);
    auto expired_at = boost::json::parse(**doc).at("expired").as_int64();
    auto expected = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        (before + std::chrono::seconds(want)).time_since_epoch()).count();
    // The expiry is stored in nanoseconds since the epoch, so 2e9 allows the same 2 seconds as
    // above.
    EXPECT_NEAR(static_cast<double>(expired_at), static_cast<double>(expected), 2e9);
    std::string rest = **doc;
    // Puts X in place of the new number, so that the rest of the document can be compared
    // character by character.
    rest.replace(rest.find(std::to_string(expired_at)), std::to_string(expired_at).size(), "X");
    EXPECT_EQ(rest, R"({"name" : "alice", "expired":X, "tags":[1, {"expired":2}]})");
  }
}

TEST(Authentication, MissingAccountInfoIsNotCreatedAndRedisDownIs500) {
  SsoStack s;
  auto& redis = s.stack.redis();
  ASSERT_TRUE(redis.SetEx(rt::Fiber::Thread(), "wuvo:user:token:ut", "42", std::chrono::seconds(60)));
  auto c = s.stack.Client();
  ASSERT_TRUE(c.Request("GET", "/v2/user/authentication", {{"Authorization", "ut"}, {"X-Wuvo-Req-From", "BS-UserPlatform"}}));
  auto info = redis.Get(rt::Fiber::Thread(), "wuvo:braskid:info:" + Base64Encode("42", false));
  ASSERT_TRUE(info);
  // The call worked but found no key: the check refreshes account info that exists and does not
  // create it.
  EXPECT_FALSE(*info);
  testsupport::RedisServer::Shared().Stop();
  auto a = c.Request("GET", "/v2/user/authentication", {{"Authorization", "ut"}, {"X-Wuvo-Req-From", "BS-UserPlatform"}});
  // Comes before the assertion on the answer, because a failing ASSERT_TRUE would return and leave
  // the shared server down for the tests that follow.
  testsupport::RedisServer::Shared().Start();
  ASSERT_TRUE(a);
  // Not a 401: with the store unreachable nothing is known about the token, so the session must
  // not be reported as invalid.
  EXPECT_EQ(a->status, 500);
}

// The gateway asks this before it forwards an application's call under "/openapi/" as the
// application's: only a matching key and secret pass, and the answer names the application.
TEST(GatewaySupport, ApplicationCredentials) {
  SsoStack s;
  auto c = s.stack.Client();
  // The four refused rows expect the same 401 with an empty body, so an unknown application cannot
  // be told from a wrong secret.
  struct Case {
    const char* name;
    Headers headers;
    int status;
    const char* app_key;
  } cases[] = {
      {"key and secret", {{"X-Wuvo-App-Key", "app-1"}, {"X-Wuvo-App-Secret", "s3cret"}}, 200, "app-1"},
      {"wrong secret", {{"X-Wuvo-App-Key", "app-1"}, {"X-Wuvo-App-Secret", "guess"}}, 401, ""},
      {"unknown application", {{"X-Wuvo-App-Key", "app-9"}, {"X-Wuvo-App-Secret", "s3cret"}}, 401, ""},
      {"no secret", {{"X-Wuvo-App-Key", "app-1"}}, 401, ""},
      {"nothing", {}, 401, ""},
  };
  for (const auto& cs : cases) {
    auto headers = cs.headers;
    headers.emplace_back("X-Wuvo-Req-From", "App");
    auto a = c.Request("GET", "/v2/user/app-authentication", headers);
    ASSERT_TRUE(a) << cs.name;
    EXPECT_EQ(a->status, cs.status) << cs.name;
    // The key goes back only after a pass. A refused row must not repeat the key it sent, as the
    // caller takes this header for the checked identity.
    EXPECT_EQ(a->Header("X-Wuvo-App-Key"), cs.app_key) << cs.name;
    EXPECT_EQ(a->body, cs.status == 200 ? R"({"code":200,"message":"succeed","data":null})" : "") << cs.name;
  }

  // A failing backend must not look like a pass: errors the envelope carries with HTTP 200
  // elsewhere are a 500 here.
  s.stack.backend().On<qix::svc::application::VerifyApplicationSecretRequest, qix::svc::application::VerifyApplicationSecretResponse>(
      "/qix.svc.application.ApplicationService/VerifyApplicationSecret",
      [](const auto&, auto&) { return testsupport::FakeBackend::Error(1, 30001, "bad request"); });
  // Sends the same pair that passed in the first row, so the different outcome is due to the
  // failing backend alone.
  auto failed = c.Request("GET", "/v2/user/app-authentication",
                          {{"X-Wuvo-Req-From", "App"}, {"X-Wuvo-App-Key", "app-1"}, {"X-Wuvo-App-Secret", "s3cret"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_FALSE(failed->HasHeader("X-Wuvo-App-Key"));
}

// A login page encrypts under the key it is handed; the service must be able to read the result.
TEST(GatewaySupport, ThePublicKeyIsTheOnePasswordsAreReadWith) {
  testsupport::TransportKey key;
  SsoStack s([&](config::Config& c) {
    // Both settings go together here: the transport is switched on and given its private key. The
    // plain stack at the end sets neither and has no key to offer.
    c.RawPwdToRpc = true;
    c.PasswordPrivateKey = key.PrivateBase64();
  });
  auto c = s.stack.Client();
  auto a = c.Request("GET", "/v2/user/public-key", {{"X-Wuvo-Req-From", "BS-UserPlatform"}});
  ASSERT_TRUE(a);
  auto pem = std::string(boost::json::parse(a->body).at("data").at("public_key").as_string());
  EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----")) << pem;
  // Encrypts with a key built from the PEM text just served, not with the local key object, so the
  // login works only if the published key fits the private one.
  const std::string body = R"({"username":"alice","password":")" + testsupport::TransportKey(pem).Encrypt("pw") + R"("})";
  auto login = c.Request("POST", "/v2/user/login", {{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"Content-Type", "application/json"}}, body);
  ASSERT_TRUE(login);
  // The code in the body is what counts: 200 means that the service turned the encrypted text back
  // into a password it accepts for alice.
  EXPECT_EQ(boost::json::parse(login->body).at("code"), 200) << login->body;

  // Without the transport, passwords travel as they are and there is no key to hand out.
  SsoStack plain;
  auto p = plain.stack.Client().Request("GET", "/v2/user/public-key", {{"X-Wuvo-Req-From", "BS-UserPlatform"}});
  ASSERT_TRUE(p);
  // The answer is still a success with the public_key member present but empty, so a login page
  // can tell from it that nothing is to be encrypted.
  EXPECT_EQ(p->body, R"({"code":200,"message":"succeed","data":{"public_key":""}})");
}

}  // namespace
}  // namespace ubff
