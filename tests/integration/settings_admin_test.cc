// Security settings administration over HTTP against a staged settings store: the round trip
// through the set writer and reader, the audit labels, the range checks and the system
// administrator checks.
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "base/log.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/settings/settings.pb.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::settings;
using testsupport::FakeBackend;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Each path is used twice as a key: On() registers a handler under it, and Calls(), Requests() and
// WaitForCalls() look up what was received by the same text.
constexpr const char* kList = "/qix.svc.settings.SettingsService/ListSettingsByType";
constexpr const char* kUpsert = "/qix.svc.settings.SettingsService/BatchUpsertSettings";
constexpr const char* kCheckAdmin = "/qix.svc.settings.SettingsService/CheckSystemAdmin";
constexpr const char* kCheckPassword = "/qix.svc.settings.SettingsService/CheckSystemAdminPassword";
constexpr const char* kAudit = "/qix.svc.audit_log.AuditLogService/CreateAuditLog";

boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

// What the fake settings service holds. Test bodies plant values here directly while the handlers
// read and write them, so both sides take mu around each access.
struct Store {
  std::mutex mu;
  // Ordered by key, so the list handler answers settings in key order and not in the order they
  // were written.
  std::map<std::string, std::string> values;  // key -> stored text
};

// Each test gets its own stack and an empty store. The client is built from stack.port(), so stack
// has to stay declared before it.
struct SettingsAdmin : ::testing::Test {
  testsupport::TestStack stack;
  testsupport::HttpClient client{stack.port()};
  std::shared_ptr<Store> store = std::make_shared<Store>();
  // How many audit events NextAuditMessage() has asked for so far. A test that uses that method
  // must call it once for each audited request, or the count falls behind the events recorded.
  size_t audits = 0;

  void SetUp() override {
    auto& b = stack.backend();
    // The handlers capture this shared pointer by value rather than the fixture, so the store
    // lives as long as any handler that may still use it.
    auto st = store;
    // Accepting the event is enough: NextAuditMessage() later reads its content from the requests
    // the backend has recorded.
    b.On<qix::svc::audit_log::CreateAuditLogRequest, google::protobuf::Empty>(kAudit, [](const auto&, auto&) { return grpc::Status::OK; });
    b.On<pb::BatchUpsertSettingsRequest, google::protobuf::Empty>(kUpsert, [st](const pb::BatchUpsertSettingsRequest& req, auto&) {
      std::lock_guard lock(st->mu);
      // Works as an upsert: a known key gets the new text, a new one is added, and keys the
      // request leaves out keep their value.
      for (const auto& s : req.settings()) st->values[s.key()] = s.value();
      return grpc::Status::OK;
    });
    // Ignores the requested type and answers the whole store as "Security". An empty store gives a
    // response without settings, which is how a test stages values that were never stored.
    b.On<pb::ListSettingsByTypeRequest, pb::ListSettingsByTypeResponse>(kList, [st](const auto&, pb::ListSettingsByTypeResponse& resp) {
      std::lock_guard lock(st->mu);
      for (const auto& [k, v] : st->values) {
        auto* s = resp.add_settings();
        s->set_type("Security");
        s->set_key(k);
        s->set_value(v);
      }
      return grpc::Status::OK;
    });
  }

  // Takes the headers by value so that the two common ones can be appended to the caller's. The
  // result may be empty, so check it before reading the answer.
  std::optional<testsupport::HttpAnswer> Post(const std::string& path, const std::string& body, Headers headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("X-Wuvo-Req-From", "BS-AdminPlatform");
    return client.Request("POST", "/v2/settings" + path, headers, body);
  }
  // Without an answer this returns JSON null, on which the callers' at("code") throws, so the test
  // fails there and not on a misleading value.
  boost::json::value Settings() {
    auto a = client.Request("GET", "/v2/settings/get-security-settings", {{"X-Wuvo-Req-From", "BS-AdminPlatform"}});
    return a ? Json(a->body) : nullptr;
  }
  // The message of the next audit event, which must be an update's.
  std::string NextAuditMessage() {
    // The number passed is the total since the test began, not one more from now, so an event that
    // arrived before this line counts as well.
    EXPECT_TRUE(stack.backend().WaitForCalls(kAudit, ++audits));
    auto events = stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(kAudit);
    // Too many events fail here just like too few, since the placeholder matches no expected
    // label. As audits is at least 1 by now, passing this check also means that back() has an
    // element.
    if (events.size() != audits) return "<no event>";
    EXPECT_EQ(events.back().audit_log().event(), "修改安全设置");
    return events.back().audit_log().message();
  }
};

// Sends two members in one request and reads them back, then sends one small change to show that
// it is merged into what the first request stored.
TEST_F(SettingsAdmin, UpdatesReadBackWholeMembers) {
  auto a = Post("/update-security-settings",
                R"({"updates":{"allowed_origins":"a,b","login_settings":{"login_anomaly_detection":{"lock_duration":600,)"
                R"("login_fail_check":{"enabled":true,"limit":3,"time_interval":300},"login_fail_strategy":"accountLock"}}}})",
                {{"X-Wuvo-User-Id", "42"}});
  ASSERT_TRUE(a);
  // Compared as parsed values, so the order of members and the spacing of the body do not matter.
  EXPECT_EQ(Json(a->body), Json(R"({"code":200,"message":"succeed","data":null})"));
  auto sent = stack.backend().Requests<pb::BatchUpsertSettingsRequest>(kUpsert);
  ASSERT_EQ(sent.size(), 1u);
  // Both members travel in a single backend call, one setting for each top-level member of
  // updates.
  ASSERT_EQ(sent[0].settings_size(), 2);
  // The user id header ends up as the author of the change. The second request below sends "admin"
  // there, and both author fields stay empty.
  EXPECT_EQ(sent[0].settings(0).update_by(), "42");

  // Stored members come back; keys never stored stay absent.
  auto got = Settings();
  EXPECT_EQ(got.at("code"), 200);
  // This refers into got, which is assigned again further down, so s must not be used after that
  // point. The later checks look the members up anew.
  const auto& s = got.at("data").at("settings").as_object();
  EXPECT_EQ(s.at("allowed_origins"), "a,b");
  EXPECT_EQ(s.at("login_settings").at("login_anomaly_detection").at("lock_duration"), 600);
  EXPECT_FALSE(s.contains("cookie_settings"));

  // A present member is merged into the stored value: what it leaves out keeps its value.
  a = Post("/update-security-settings", R"({"updates":{"login_settings":{"force_update_pwd":true}}})",
           {{"X-Wuvo-User-Id", "admin"}});
  EXPECT_EQ(Json(a->body).at("code"), 200);
  sent = stack.backend().Requests<pb::BatchUpsertSettingsRequest>(kUpsert);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].settings(0).create_by(), "");  // not a decimal id
  EXPECT_EQ(sent[1].settings(0).update_by(), "");
  got = Settings();
  const auto& login = got.at("data").at("settings").at("login_settings");
  EXPECT_EQ(login.at("force_update_pwd"), true);
  // These values come from the first request, as the second named only force_update_pwd. A write
  // that replaced the whole setting would have lost them.
  EXPECT_EQ(login.at("login_anomaly_detection").at("lock_duration"), 600);
  EXPECT_EQ(login.at("login_anomaly_detection").at("login_fail_check").at("limit"), 3);
  EXPECT_EQ(got.at("data").at("settings").at("allowed_origins"), "a,b");  // untouched
}

// Each row stages login_settings, posts one update and compares the value sent to the backend as
// plain text, so the order of members in the written JSON matters too. The part after the table
// covers when the stored set is read and what a failed read does.
TEST_F(SettingsAdmin, APartialUpdateChangesOnlyWhatItNames) {
  // The same text as login("true", check, "600", unlock), so a row's expected value differs from
  // it only in the argument that the row changes.
  const std::string stored_login =
      R"({"force_update_pwd":true,"login_anomaly_detection":{"login_fail_check":{"enabled":true,"limit":5,)"
      R"("time_interval":300},"login_fail_strategy":"accountLock","lock_duration":600,)"
      R"("self_unlock_account":{"enabled":true,"strategy":"email"}}})";
  // A login_settings value with the members given and the failure strategy as stored.
  auto login = [](const std::string& force, const std::string& check, const std::string& lock, const std::string& unlock) {
    // The arguments are spliced in as they are, so each must already be valid JSON. For example
    // login("true", check, "900", unlock) is stored_login with lock_duration 900 in place of 600.
    return R"({"force_update_pwd":)" + force + R"(,"login_anomaly_detection":{"login_fail_check":)" + check +
           R"(,"login_fail_strategy":"accountLock","lock_duration":)" + lock + R"(,"self_unlock_account":)" + unlock + "}}";
  };
  const std::string check = R"({"enabled":true,"limit":5,"time_interval":300})";
  const std::string unlock = R"({"enabled":true,"strategy":"email"})";
  // Names every member, with false and "" among the values. They must replace the stored true and
  // "accountLock" rather than pass for members left out.
  const std::string whole =
      R"({"force_update_pwd":false,"login_anomaly_detection":{"login_fail_check":{"enabled":true,"limit":9,)"
      R"("time_interval":60},"login_fail_strategy":"","lock_duration":30,"self_unlock_account":{"enabled":false,)"
      R"("strategy":""}}})";
  // What is written when there is nothing usable to merge into: zero values throughout, apart from
  // the lock_duration of 900 that the request names.
  const std::string zeros =
      R"({"force_update_pwd":false,"login_anomaly_detection":{"login_fail_check":{"enabled":false,"limit":0,)"
      R"("time_interval":0},"login_fail_strategy":"","lock_duration":900,"self_unlock_account":{"enabled":false,)"
      R"("strategy":""}}})";
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // login_settings before; nullopt: never stored
    std::string updates;
    std::string written;  // the login_settings value sent
    const char* audit;    // labelled by the request alone: an all-zero member has no label
  } cases[] = {
      {"the probe's lock duration", stored_login, R"({"login_settings":{"login_anomaly_detection":{"lock_duration":900}}})",
       login("true", check, "900", unlock), "修改登录设置"},
      {"one member deep inside", stored_login,
       R"({"login_settings":{"login_anomaly_detection":{"login_fail_check":{"enabled":false}}}})",
       login("true", R"({"enabled":false,"limit":5,"time_interval":300})", "600", unlock), "修改"},
      {"a zero value is a change", stored_login, R"({"login_settings":{"force_update_pwd":false}})",
       login("false", check, "600", unlock), "修改"},
      {"null clears a member", stored_login, R"({"login_settings":{"login_anomaly_detection":{"self_unlock_account":null}}})",
       login("true", check, "600", R"({"enabled":false,"strategy":""})"), "修改"},
      {"everything named is sent as named", stored_login, R"({"login_settings":)" + whole + "}", whole, "修改登录设置"},
      {"never stored", std::nullopt, R"({"login_settings":{"login_anomaly_detection":{"lock_duration":900}}})", zeros,
       "修改登录设置"},
      {"stored in a shape that does not fit", R"("text")",
       R"({"login_settings":{"login_anomaly_detection":{"lock_duration":900}}})", zeros, "修改登录设置"},
  };
  for (const auto& c : cases) {
    {
      // The block ends before the request goes out. The backend handlers take the same mutex, so
      // holding it across Post() would leave the request waiting for a handler that cannot
      // proceed.
      std::lock_guard lock(store->mu);
      // Assigning the whole map drops what the previous row wrote. The cookie setting is there to
      // show that an update of login_settings does not write it along.
      store->values = {{"cookie_settings", R"({"cookie_expire_in":60})"}};
      if (c.stored) store->values["login_settings"] = *c.stored;
    }
    // Recorded calls add up over the rows, so each row measures against the count taken just
    // before its own request.
    const size_t before = stack.backend().Calls(kUpsert).size();
    auto a = Post("/update-security-settings", R"({"updates":)" + c.updates + "}");
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("code"), 200) << c.what << ": " << a->body;
    auto sent = stack.backend().Requests<pb::BatchUpsertSettingsRequest>(kUpsert);
    ASSERT_EQ(sent.size(), before + 1) << c.what;
    ASSERT_EQ(sent.back().settings_size(), 1) << c.what;  // the other keys are not written
    EXPECT_EQ(sent.back().settings(0).key(), "login_settings") << c.what;
    EXPECT_EQ(sent.back().settings(0).value(), c.written) << c.what;
    // Waiting for the event in each row also keeps the audits counter in step for the next one.
    EXPECT_EQ(NextAuditMessage(), c.audit) << c.what;
  }

  // The stored set is read only for a present member; a failed read writes nothing.
  const size_t reads = stack.backend().Calls(kList).size();
  EXPECT_EQ(Json(Post("/update-security-settings", R"({"updates":{}})")->body).at("code"), 200);
  EXPECT_EQ(stack.backend().Calls(kList).size(), reads);
  // Registering the same path again takes the place of the handler from SetUp, so from here on
  // reading the stored set fails.
  stack.backend().On<pb::ListSettingsByTypeRequest, pb::ListSettingsByTypeResponse>(
      kList, [](const auto&, auto&) { return FakeBackend::Error(27, 30001, "store down"); });
  // Counted only now because the empty update above also reaches the backend, as a call that
  // carries no settings.
  const size_t writes = stack.backend().Calls(kUpsert).size();
  auto a = Post("/update-security-settings", R"({"updates":{"cookie_settings":{"cookie_expire_in":60}}})");
  EXPECT_EQ(Json(a->body).at("code"), 30001);
  EXPECT_EQ(stack.backend().Calls(kUpsert).size(), writes);
}

// The order of labels is fixed by the service and not by the request: the third row names
// register_settings first, yet its message starts with the login label. Labels are joined with a
// comma, and a request without any gives the bare "修改".
TEST_F(SettingsAdmin, AuditLabelsFollowMemberOrder) {
  struct Case {
    const char* body;
    const char* message;
    int settings;  // sent in the one call
  } cases[] = {
      {R"({"updates":{"cookie_settings":{"cookie_expire_in":3600}}})", "修改cookie过期时间", 1},
      {R"({"updates":{"cookie_settings":{"cookie_expire_in":0}}})", "修改", 1},  // all zero: no label
      {R"({"updates":{"register_settings":{"register_disabled":true},"login_settings":{"force_update_pwd":true}}})",
       "修改登录设置,注册设置", 2},
      {R"({"updates":{}})", "修改", 0},
      {R"({"updates":null})", "修改", 0},
  };
  // Every row makes exactly one upsert call, even those with empty or null updates, so the
  // expected total grows by one each time.
  size_t calls = 0;
  for (const auto& c : cases) {
    auto a = Post("/update-security-settings", c.body);
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("code"), 200) << c.body;
    auto sent = stack.backend().Requests<pb::BatchUpsertSettingsRequest>(kUpsert);
    ASSERT_EQ(sent.size(), ++calls) << c.body;
    EXPECT_EQ(sent.back().settings_size(), c.settings) << c.body;
    EXPECT_EQ(NextAuditMessage(), c.message) << c.body;
  }

  // Without updates nothing is bound: no call, no event.
  auto a = Post("/update-security-settings", "{}");
  // A missing member is not the same as null: {"updates":null} was answered with code 200 above,
  // while {} is refused with HTTP 400.
  EXPECT_EQ(a->status, 400);
  EXPECT_EQ(stack.backend().Calls(kUpsert).size(), calls);

  // A failed store is answered and recorded with the attempt.
  stack.backend().On<pb::BatchUpsertSettingsRequest, google::protobuf::Empty>(
      kUpsert, [](const auto&, auto&) { return FakeBackend::Error(28, 500, "store down"); });
  a = Post("/update-security-settings", R"({"updates":{"captcha_settings":{"captcha_length":6}}})");
  EXPECT_NE(Json(a->body).at("code"), 200);
  EXPECT_EQ(NextAuditMessage(), "修改验证码设置");
  auto events = stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(kAudit);
  // NextAuditMessage() has already waited for this event and checked the count, so the last one
  // recorded belongs to the failed request.
  EXPECT_EQ(events.back().audit_log().result(), qix::svc::audit_log::FailedLog);
}

// Tries values on both sides of each bound. Durations stop at max, while the failure limit may go
// up to 9223372036854775807, the largest signed 64-bit number, and is refused one above it.
TEST_F(SettingsAdmin, RefusesValuesItsReadersCannotUse) {
  // That is 100 * 365 * 86400, and the bound is inclusive: 3153600000 is stored and 3153600001 is
  // refused. It is kept as text because it is spliced into the JSON bodies.
  const std::string max = "3153600000";  // 100 years in seconds
  struct Case {
    std::string updates;
    int code;
  } cases[] = {
      {R"({"cookie_settings":{"cookie_expire_in":)" + max + "}}", 200},
      {R"({"cookie_settings":{"cookie_expire_in":3153600001}})", 30001},
      {R"({"cookie_settings":{"cookie_expire_in":18446744073709551615}})", 30001},  // negative as a signed lifetime
      {R"({"login_settings":{"login_anomaly_detection":{"lock_duration":-1}}})", 30001},
      {R"({"login_settings":{"login_anomaly_detection":{"lock_duration":)" + max + "}}}", 200},
      {R"({"login_settings":{"login_anomaly_detection":{"lock_duration":9223372036854775807}}})", 30001},
      {R"({"login_settings":{"login_anomaly_detection":{"login_fail_check":{"time_interval":3153600001}}}})", 30001},
      {R"({"login_settings":{"login_anomaly_detection":{"login_fail_check":{"limit":9223372036854775807}}}})", 200},
      {R"({"login_settings":{"login_anomaly_detection":{"login_fail_check":{"limit":9223372036854775808}}}})", 30001},
      // Registration limits are stored only: nothing reads them as durations.
      {R"({"register_settings":{"register_anomaly_detection":{"time_interval":18446744073709551615}}})", 200},
  };
  // The store is not reset between rows, so an accepted value stays and later rows for the same
  // setting are merged into it.
  for (const auto& c : cases) {
    const size_t before = stack.backend().Calls(kUpsert).size();
    auto a = Post("/update-security-settings", R"({"updates":)" + c.updates + "}");
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("code"), c.code) << c.updates << " " << a->body;
    // A refused value must not reach the backend at all, so only the rows with code 200 add a
    // call.
    EXPECT_EQ(stack.backend().Calls(kUpsert).size(), before + (c.code == 200 ? 1 : 0)) << c.updates;
  }
  // A negative number where an unsigned one belongs does not bind.
  auto a = Post("/update-security-settings", R"({"updates":{"cookie_settings":{"cookie_expire_in":-1}}})");
  // This is the HTTP status, not the code in the body. A lock_duration of -1 in the table does
  // bind, as that member is signed, and is refused later with code 30001.
  EXPECT_EQ(a->status, 400);
}

TEST_F(SettingsAdmin, AStoredValueThatDoesNotFitAnswers500) {
  {
    std::lock_guard lock(store->mu);
    // Valid JSON, but a string where an object belongs. An update treats such a stored
    // login_settings value as if nothing were stored, whereas reading the settings reports it.
    store->values["cookie_settings"] = R"("text")";
  }
  auto got = Settings();
  EXPECT_EQ(got.at("code"), 500);

  stack.backend().On<pb::ListSettingsByTypeRequest, pb::ListSettingsByTypeResponse>(
      kList, [](const auto&, auto&) { return FakeBackend::Error(27, 30001, "bad type"); });
  got = Settings();
  EXPECT_EQ(got.at("code"), 30001);  // the backend's error, through the generic mapping
}

// Runs its own stack with logging sent to a private directory, then searches both the log file and
// the collected answers for the password.
TEST(SettingsAdminLogs, TheAdministratorPasswordIsNeverLoggedNorAnswered) {
  const std::string password = "Adm1n-Secret-Pw";
  // The process id keeps parallel runs apart, and the directory is cleared first in case an
  // earlier process with the same id left files behind.
  auto dir = std::filesystem::temp_directory_path() / ("ubff-admin-logs-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  // Set before the stack is built so that its start is logged here too, and at debug level so that
  // the search covers debug output.
  logging::Configure({"user-api", "file", "json", "debug", dir.string(), "size"});
  std::vector<std::string> answers;
  {
    // The enclosing block ends the stack before the log is flushed and read, so what it logs while
    // shutting down is searched as well.
    testsupport::TestStack stack;
    auto& b = stack.backend();
    b.On<pb::CheckSystemAdminRequest, google::protobuf::Empty>(kCheckAdmin, [](const pb::CheckSystemAdminRequest& r, auto&) {
      return r.name() == "admin" ? grpc::Status::OK : FakeBackend::Error(30, 30001, "no such administrator");
    });
    b.On<pb::CheckSystemAdminPasswordRequest, google::protobuf::Empty>(
        kCheckPassword, [password](const pb::CheckSystemAdminPasswordRequest& r, auto&) {
          return r.name() == "admin" && r.password() == password ? grpc::Status::OK
                                                                  : FakeBackend::Error(31, 30001, "wrong password");
        });
    auto c = stack.Client();
    Headers h{{"Content-Type", "application/json"}, {"X-Wuvo-Req-From", "BS-AdminPlatform"}};
    // The last row sends the real password with an "x" added. The attempt is refused, yet its text
    // still contains the password, so the searches at the end would notice a rejected value being
    // repeated.
    struct Case {
      const char* path;
      std::string body;
      int code;
    } cases[] = {
        {"/check-system-admin", R"({"name":"admin"})", 200},
        {"/check-system-admin", R"({"name":"nobody"})", 30001},
        {"/check-system-admin-password", R"({"name":"admin","password":")" + password + R"("})", 200},
        {"/check-system-admin-password", R"({"name":"nobody","password":")" + password + R"("})", 30001},
        {"/check-system-admin-password", R"({"name":"admin","password":")" + password + R"(x"})", 30001},
    };
    for (const auto& cs : cases) {
      auto a = c.Request("POST", std::string("/v2/settings") + cs.path, h, cs.body);
      ASSERT_TRUE(a);
      EXPECT_EQ(Json(a->body).at("code"), cs.code) << cs.path << " " << cs.body;
      answers.push_back(a->body);
    }
    // Sent exactly as received: no transport decoding.
    auto sent = b.Requests<pb::CheckSystemAdminPasswordRequest>(kCheckPassword);
    // Only three of the five rows call the password method, and the incomplete request below has
    // not been sent yet.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].password(), password);
    // A missing password is refused while binding the body, not passed on as an empty one.
    EXPECT_EQ(c.Request("POST", "/v2/settings/check-system-admin-password", h, R"({"name":"admin"})")->status, 400);
  }
  // Entries may still be buffered, so they have to be written out before the file is opened.
  logging::Flush();
  std::ifstream in(dir / "access.log");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  // Logging is reset and the directory removed before the text is checked, because a failing
  // ASSERT returns at once and would skip both.
  logging::Configure({});
  std::filesystem::remove_all(dir);
  // Without this check the next one would also pass on an empty or unreadable log file.
  ASSERT_NE(text.find("CheckSystemAdminPassword failed"), std::string::npos);  // the failures were logged
  EXPECT_EQ(text.find(password), std::string::npos);
  for (const auto& a : answers) EXPECT_EQ(a.find(password), std::string::npos) << a;
}

}  // namespace
}  // namespace ubff
