// Every log line of a full login, authentication, OAuth and CAS run, read back: no password,
// token, code, ticket or secret may appear in any of them.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "sso_fixture.h"
#include "support/transport_key.h"

namespace ubff {
namespace {

boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

// Every credential joins the list `secrets` as soon as it is known, and the finished log is
// searched for each of them at the end. Places 0 to 2 are used by index below (password,
// application secret, access token), so new entries must go after them.
TEST(Logs, CarryNoCredentials) {
  // The process id keeps test processes that run side by side out of each other's directory;
  // removing it first drops what an earlier process with the same id left behind.
  auto dir = std::filesystem::temp_directory_path() / ("ubff-logs-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  logging::Configure({"user-api", "file", "json", "debug", dir.string(), "size"});
  std::vector<std::string> secrets{"pw-Secret-1", "s3cret-App-Secret"};
  {
    // The inner block ends the stack before the log is flushed and read, so the server is gone by
    // then.
    ssotest::SsoStack s;
    s.d->users["alice"] = {"42", secrets[0]};
    s.d->secrets["app-1"] = secrets[1];
    auto c = s.stack.Client();
    using H = std::vector<std::pair<std::string, std::string>>;
    H json{{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"Content-Type", "application/json"}};

    auto a = c.Request("POST", "/v2/user/login", json, R"({"username":"alice","password":")" + secrets[0] + R"("})");
    auto token = Json(a->body).at("data").at("token");
    secrets.emplace_back(token.at("access_token").as_string());
    secrets.emplace_back(token.at("refresh_token").as_string());
    // A refused password must stay out of the log just as an accepted one must, so the failure
    // path is run too.
    c.Request("POST", "/v2/user/login", json, R"({"username":"alice","password":"Wrong-Pw-9"})");
    secrets.emplace_back("Wrong-Pw-9");
    (void)s.stack.redis().SetEx(rt::Fiber::Thread(), "wuvo:user:token:" + secrets[2], "42", std::chrono::seconds(60));
    // The fake token service does not store user tokens, so the entry written just above ties this
    // one to user 42. The token then travels once as a header and once as a cookie, followed by a
    // cookie no one issued.
    c.Request("GET", "/v2/user/authentication", {{"Authorization", secrets[2]}, {"X-Wuvo-Req-From", "BS-UserPlatform"}});
    c.Request("GET", "/v2/user/authentication", {{"Cookie", "token=" + secrets[2]}, {"X-Forwarded-Uri", "/v2/user/sso/oauth/authorize"}});
    c.Request("GET", "/v2/user/authentication", {{"Cookie", "token=Unknown-Tok-5"}, {"X-Forwarded-Uri", "/v2/user/x"}, {"X-Wuvo-Req-From", "CS"}});
    secrets.emplace_back("Unknown-Tok-5");

    a = c.Request("GET", "/v2/user/sso/oauth/authorize?response_type=code&app_key=app-1&redirect_uri=https://app.test/cb",
                  {{"X-Wuvo-User-Id", "42"}});
    std::string code = testsupport::QueryParam(a->Header("Location"), "code");
    ASSERT_FALSE(code.empty());
    secrets.push_back(code);
    H app{{"Content-Type", "application/json"}, {"X-Wuvo-App-Key", "app-1"}, {"X-Wuvo-App-Secret", secrets[1]}};
    a = c.Request("POST", "/v2/user/sso/oauth/get-token", app, R"({"code":")" + code + R"(","grant_type":"authorization_code"})");
    secrets.emplace_back(Json(a->body).at("data").at("access_token").as_string());
    // The same code again, so that the refusal of a used code is logged as well.
    c.Request("POST", "/v2/user/sso/oauth/get-token", app, R"({"code":")" + code + R"(","grant_type":"authorization_code"})");

    a = c.Request("GET", "/v2/user/sso/cas/authorize?app_key=app-1&redirect_uri=https://app.test/cb", {{"X-Wuvo-User-Id", "42"}});
    std::string ticket = testsupport::QueryParam(a->Header("Location"), "ticket");
    ASSERT_FALSE(ticket.empty());
    secrets.push_back(ticket);
    c.Request("POST", "/v2/user/sso/cas/verify-ticket", app, R"({"service_ticket":")" + ticket + R"("})");
    // The ticket-granting ticket is taken from Redis by cutting the prefix off its key. One CAS
    // authorization has run, so the first key is the one wanted.
    auto tgts = s.stack.redis().Command(rt::Fiber::Thread(), {"KEYS", "wuvo:user:cas_auth_ticket:*"});
    std::string tgt = tgts->elements.at(0).str.substr(std::string("wuvo:user:cas_auth_ticket:").size());
    secrets.push_back(tgt);
    c.Request("POST", "/v2/user/sso/cas/get-service-ticket-by-tgt", {{"Content-Type", "application/json"}},
              R"({"ticket_granting_ticket":")" + tgt + R"("})");
    // The CAS ticket is itself an application access token, which lets it be logged out here like
    // any other.
    c.Request("POST", "/v2/user/sso/logout-by-token", {{"Content-Type", "application/json"}},
              R"({"access_token":")" + ticket + R"("})");
    // Audit events may reach the backend after the HTTP answer, so the stack is kept up until they
    // have had time to arrive.
    s.stack.backend().WaitForCalls("/qix.svc.audit_log.AuditLogService/CreateAuditLog", 8);
  }
  logging::Flush();
  std::ifstream in(dir / "access.log");
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  // Logging leaves the directory before it is deleted, and tests that follow in this process do
  // not inherit the settings.
  logging::Configure({});
  std::filesystem::remove_all(dir);
  ASSERT_NE(text.find("oauth Authorize redirect to"), std::string::npos);  // the run was logged
  // An empty string would be found at position 0 and fail here, so a credential must be non-empty
  // before it joins the list.
  for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << "found in the log: " << secret;
}

}  // namespace
}  // namespace ubff
