// An administrator changes the lockout settings, whole or one member, and the next wrong
// passwords follow them; a device client binds a device to a user without a token, lists and
// removes it.
#include "e2e/local_stack.h"

namespace ubff {
namespace {

using e2e::Headers;
using testsupport::HttpClient;

using SettingsWalk = e2e::LocalStack;

int64_t Code(const boost::json::value& v) { return v.at("code").as_int64(); }

TEST_F(SettingsWalk, LockoutFollowsTheChangedSettings) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  auto a = Login(c, "alice", "Passw0rd!");
  ASSERT_TRUE(a);
  const Headers as_admin{{"X-Wuvo-User-Id", std::string(e2e::Json(a->body).at("data").at("id").as_string())}};

  // The seed allows 5 failures; allow 2 within 300 s, then lock for 600 s.
  boost::json::value login{{"login_anomaly_detection",
                            {{"login_fail_check", {{"enabled", true}, {"limit", 2}, {"time_interval", 300}}},
                             {"login_fail_strategy", "accountLock"},
                             {"lock_duration", 600}}}};
  auto updated = Send(c, "POST", "/v2/settings/update-security-settings", {{"updates", {{"login_settings", login}}}}, as_admin);
  ASSERT_EQ(Code(updated), 200) << boost::json::serialize(updated);
  auto read = Send(c, "GET", "/v2/settings/get-security-settings", nullptr);
  ASSERT_EQ(Code(read), 200) << boost::json::serialize(read);
  const auto& settings = read.at("data").at("settings");
  EXPECT_EQ(settings.at("login_settings").at("login_anomaly_detection").at("login_fail_check").at("limit"), 2);
  EXPECT_EQ(settings.at("cookie_settings").at("cookie_expire_in"), 3600);  // untouched

  for (int i = 0; i < 2; ++i) {
    a = Login(c, "bob", "not-the-password");
    ASSERT_TRUE(a);
    EXPECT_NE(Code(e2e::Json(a->body)), 10002) << i << ": " << a->body;
  }
  EXPECT_EQ(Code(e2e::Json(Login(c, "bob", "not-the-password")->body)), 10002);
  EXPECT_EQ(Code(e2e::Json(Login(c, "bob", "Passw0rd!")->body)), 10002);
  EXPECT_EQ(Code(e2e::Json(Login(c, "alice", "Passw0rd!")->body)), 200);

  // A lock shorter than nothing is refused and changes nothing.
  login.at("login_anomaly_detection").at("lock_duration") = -1;
  EXPECT_EQ(Code(Send(c, "POST", "/v2/settings/update-security-settings", {{"updates", {{"login_settings", login}}}}, as_admin)),
            30001);
  read = Send(c, "GET", "/v2/settings/get-security-settings", nullptr);
  EXPECT_EQ(read.at("data").at("settings").at("login_settings").at("login_anomaly_detection").at("lock_duration"), 600);
}

TEST_F(SettingsWalk, ChangingTheLockDurationAloneKeepsTheLockout) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  auto a = Login(c, "alice", "Passw0rd!");
  ASSERT_TRUE(a);
  const Headers as_admin{{"X-Wuvo-User-Id", std::string(e2e::Json(a->body).at("data").at("id").as_string())}};
  const auto detection = [&] {
    return Send(c, "GET", "/v2/settings/get-security-settings", nullptr)
        .at("data").at("settings").at("login_settings").at("login_anomaly_detection");
  };
  const boost::json::value before = detection();

  boost::json::value lock{{"login_settings", {{"login_anomaly_detection", {{"lock_duration", 900}}}}}};
  auto updated = Send(c, "POST", "/v2/settings/update-security-settings", {{"updates", lock}}, as_admin);
  ASSERT_EQ(Code(updated), 200) << boost::json::serialize(updated);
  boost::json::value want = before;
  want.at("lock_duration") = 900;
  EXPECT_EQ(detection(), want);
  EXPECT_EQ(want.at("login_fail_check").at("enabled"), true);  // the seed counts failures

  // Wrong passwords in a row still lock the account, then the right one is refused too.
  bool locked = false;
  for (int i = 0; i < 12 && !locked; ++i) locked = Code(e2e::Json(Login(c, "bob", "not-the-password")->body)) == 10002;
  EXPECT_TRUE(locked);
  EXPECT_EQ(Code(e2e::Json(Login(c, "bob", "Passw0rd!")->body)), 10002);
}

TEST_F(SettingsWalk, ADeviceClientBindsListsAndRemovesADevice) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  // Device client software calls without a token and names the user itself.
  auto send = [&](const std::string& path, const boost::json::value& body) {
    auto a = c.Request("POST", "/v2/user/user_sn_relation" + path,
                       {{"X-Wuvo-Req-From", "CS"}, {"Content-Type", "application/json"}, {"Accept-Language", "en"}},
                       boost::json::serialize(body));
    return a ? e2e::Json(a->body) : boost::json::value(nullptr);
  };
  auto added = send("/add-user-sn-relation",
                    {{"relation", {{"username", "bob"}, {"dev_sn", "D-1"}, {"sn", "S-1"}, {"os_name", "linux"}}}});
  ASSERT_EQ(Code(added), 200) << boost::json::serialize(added);

  auto listed = send("/list-user-sn-relations", {{"username", "bob"}});
  ASSERT_EQ(Code(listed), 200) << boost::json::serialize(listed);
  EXPECT_EQ(listed.at("data").at("total"), 1);
  const auto& r = listed.at("data").at("relations").at(0);
  EXPECT_EQ(r.at("username"), "bob");
  EXPECT_EQ(r.at("dev_sn"), "D-1");
  EXPECT_EQ(r.at("sn"), "S-1");
  EXPECT_EQ(r.at("os_name"), "linux");
  const std::string bob_id(r.at("user_id").as_string());
  EXPECT_FALSE(bob_id.empty());

  EXPECT_EQ(Code(send("/remove-user-sn-relation", {{"user_id", bob_id}, {"dev_sn", "D-1"}})), 200);
  listed = send("/list-user-sn-relations", {{"user_id", bob_id}});
  EXPECT_EQ(listed.at("data"), e2e::Json(R"({"relations":null,"total":0})"));
  // A user the directory does not know has no devices.
  EXPECT_EQ(send("/list-user-sn-relations", {{"username", "nobody"}}).at("data"), e2e::Json(R"({"relations":null,"total":0})"));
}

}  // namespace
}  // namespace ubff
