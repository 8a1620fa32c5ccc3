// The audit-log service as the audit trail, the user enrichment and the export use it: events
// stored and read page by page, recent logins derived from login events and recently used
// applications from application events.
#include <google/protobuf/util/time_util.h>

#include "platform_fixture.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"

namespace ubff::platformtest {
namespace {

namespace al = qix::svc::audit_log;
using google::protobuf::util::TimeUtil;

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// Filled by position in the tests, so the order of the fields matters. Fields left out keep their
// defaults: a successful user-log event without an application.
struct Event {
  std::string oper_id;
  std::string event;
  int64_t ago = 0;  // seconds before now
  std::string ip;
  al::Result result = al::SucceedLog;
  std::string app_id;
  al::LogType type = al::UserLog;
};

class PlatformAuditLog : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    stub_ = al::AuditLogService::NewStub(channel());
    // Taken once per test, so that ages are exact: an event stored at now_ - ago reads back as the
    // same number of seconds, however long the calls take.
    now_ = TimeUtil::GetCurrentTime().seconds();
  }

  grpc::Status Create(const Event& e, const std::string& lang = {}) const {
    al::CreateAuditLogRequest req;
    auto* log = req.mutable_audit_log();
    log->set_log_type(e.type);
    log->set_oper_id(e.oper_id);
    log->set_event(e.event);
    // The filter test searches this text: user 7's event 修改用户 gets the message "7修改用户", which the
    // fuzzy search for 修改 finds.
    log->set_message(e.oper_id + e.event);
    log->set_ip(e.ip);
    log->set_result(e.result);
    log->set_app_id(e.app_id);
    // Gives a name such as "name of app-a", which differs from the id so that tests can tell the
    // two fields apart.
    if (!e.app_id.empty()) log->set_app_name("name of " + e.app_id);
    log->mutable_create_time()->set_seconds(now_ - e.ago);
    google::protobuf::Empty resp;
    return stub_->CreateAuditLog(Context(lang).get(), req, &resp);
  }

  void CreateAll(std::initializer_list<Event> events) const {
    // ASSERT returns from this helper only; the calling test goes on, already marked as failed.
    for (const auto& e : events) ASSERT_TRUE(Create(e).ok()) << e.event;
  }

  // Returns pairs of age in seconds and IP address in the order the service gave them, so a
  // comparison checks order and content together.
  std::vector<std::pair<int64_t, std::string>> RecentLogins(const std::string& user, int64_t num) const {
    al::GetRecentLoginInfosRequest req;
    req.set_oper_id(user);
    req.set_num(num);
    al::GetRecentLoginInfosResponse resp;
    EXPECT_TRUE(stub_->GetRecentLoginInfos(Context().get(), req, &resp).ok());
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& l : resp.login_infos()) out.emplace_back(now_ - l.login_time().seconds(), l.ip());
    return out;
  }

  std::unique_ptr<al::AuditLogService::Stub> stub_;
  int64_t now_ = 0;
};

TEST_F(PlatformAuditLog, RecentLoginsComeFromSuccessfulLoginEvents) {
  // User 7 has three logins that count, aged 2, 3 and 5 hours. The one an hour ago failed, so the
  // 2-hour one is the latest, and it counts although it sits in the admin log. The 5-hour one is
  // stored after the newer ones, so sorting by arrival would put it in the wrong place.
  CreateAll({
      {"7", "登录", 3 * kHour, "10.0.0.1"},
      {"7", "登录", kHour, "10.0.0.3", al::FailedLog},  // a failed login is no login
      {"7", "修改用户", 10, "10.0.0.4"},                  // nor is any other event
      {"7", "登录", 2 * kHour, "10.0.0.2", al::SucceedLog, "", al::AdminLog},
      {"7", "登录", 5 * kHour, "10.0.0.5"},  // arrives last, happened first
      {"8", "登录", kDay, "10.0.0.8"},
  });

  using Logins = std::vector<std::pair<int64_t, std::string>>;
  EXPECT_EQ(RecentLogins("7", 1), (Logins{{2 * kHour, "10.0.0.2"}}));
  EXPECT_EQ(RecentLogins("7", 5), (Logins{{2 * kHour, "10.0.0.2"}, {3 * kHour, "10.0.0.1"}, {5 * kHour, "10.0.0.5"}}));
  EXPECT_EQ(RecentLogins("9", 1), Logins{});  // no logins: empty, no error

  // The batch call gives one login per user, the latest, in a map keyed by user id. User 9 has
  // none and is left out of the map instead of getting an empty entry, hence two entries for three
  // ids.
  al::BatchGetRecentLoginInfosRequest req;
  for (const char* id : {"7", "8", "9"}) req.add_oper_ids(id);
  al::BatchGetRecentLoginInfosResponse resp;
  ASSERT_TRUE(stub_->BatchGetRecentLoginInfos(Context().get(), req, &resp).ok());
  ASSERT_EQ(resp.login_infos_size(), 2);
  EXPECT_EQ(resp.login_infos().at("7").ip(), "10.0.0.2");
  EXPECT_EQ(resp.login_infos().at("8").login_time().seconds(), now_ - kDay);
  EXPECT_FALSE(resp.login_infos().contains("9"));
}

TEST_F(PlatformAuditLog, RecentAppsAreDistinctNewestFirstSinceTheStart) {
  // app-a is used a day ago and an hour ago. It appears once, placed by its latest use, and so
  // comes before app-b, used two hours ago.
  CreateAll({
      {"7", "OAuth单点登录授权", kDay, "", al::SucceedLog, "app-a"},
      {"7", "OAuth单点登录授权", 2 * kHour, "", al::SucceedLog, "app-b"},
      {"7", "OAuth单点登录授权", kHour, "", al::SucceedLog, "app-a"},
      {"7", "OAuth单点登录授权", 10, "", al::FailedLog, "app-c"},  // failed: not used
      {"7", "OAuth单点登录授权", 5 * kDay, "", al::SucceedLog, "app-d"},  // before the start
      {"8", "OAuth单点登录授权", 4 * kDay, "", al::SucceedLog, "app-a"},  // only before the start
  });

  const auto apps = [&](int64_t num) {
    al::BatchGetRecentLoginAppsRequest req;
    req.add_oper_ids("7");
    req.add_oper_ids("8");
    // The start lies three days back, which shuts out app-d at five days and user 8's only event
    // at four.
    req.mutable_start_time()->set_seconds(now_ - 3 * kDay);
    req.set_num(num);
    al::BatchGetRecentLoginAppsResponse resp;
    EXPECT_TRUE(stub_->BatchGetRecentLoginApps(Context().get(), req, &resp).ok());
    EXPECT_FALSE(resp.login_apps().contains("8"));
    std::vector<std::string> ids;
    // Reading a missing key with at() on a protobuf map ends the process, so the key is checked
    // first.
    if (resp.login_apps().contains("7")) {
      for (const auto& a : resp.login_apps().at("7").login_apps()) ids.push_back(a.app_id() + "/" + a.app_name());
    }
    return ids;
  };
  EXPECT_EQ(apps(5), (std::vector<std::string>{"app-a/name of app-a", "app-b/name of app-b"}));
  EXPECT_EQ(apps(1), (std::vector<std::string>{"app-a/name of app-a"}));
}

// The export reads pages of 500 until it has `total` events.
TEST_F(PlatformAuditLog, EventsArePagedWithTotalOfAllMatches) {
  // Ages run from 0 to 1199 seconds without a repeat, which is what lets the loop below demand
  // strictly rising ages.
  for (int i = 0; i < 1200; ++i) ASSERT_TRUE(Create({"7", "登录", i, "10.0.0.1", al::SucceedLog, "", al::AdminLog}).ok());
  ASSERT_TRUE(Create({"7", "登录", 0, "10.0.0.1"}).ok());  // another log type

  size_t read = 0;
  // Starts below the smallest age, 0, and is kept from page to page, so an event repeated at a
  // border (age 499 ending one page and opening the next) fails as well.
  int64_t last_ago = -1;
  // The pages hold 500, 500 and 200 events, while each reports the full total of 1200.
  for (uint64_t offset : {0u, 500u, 1000u}) {
    al::GetAuditLogsRequest req;
    req.set_log_type(al::AdminLog);
    req.mutable_paging_config()->set_offset(offset);
    req.mutable_paging_config()->set_limit(500);
    al::GetAuditLogsResponse resp;
    ASSERT_TRUE(stub_->GetAuditLogs(Context().get(), req, &resp).ok());
    EXPECT_EQ(resp.total(), 1200);
    for (const auto& e : resp.audit_logs()) {
      EXPECT_GT(now_ - e.create_time().seconds(), last_ago);  // newest first, none twice
      last_ago = now_ - e.create_time().seconds();
    }
    read += resp.audit_logs_size();
  }
  EXPECT_EQ(read, 1200u);
}

TEST_F(PlatformAuditLog, FilterFieldsNarrowTheEvents) {
  CreateAll({
      {"7", "登录", 5 * kHour, "10.0.0.1"},
      {"7", "修改用户", 4 * kHour, "192.168.1.9", al::FailedLog},
      {"8", "上传文件", 3 * kHour, "10.0.0.2", al::SucceedLog, "app-a"},
      {"8", "登录", kHour, "10.0.0.2"},
  });
  const auto count = [&](const al::LogQueryFilter& f) {
    al::GetAuditLogsRequest req;
    req.set_log_type(al::UserLog);
    *req.mutable_filter() = f;
    al::GetAuditLogsResponse resp;
    EXPECT_TRUE(stub_->GetAuditLogs(Context().get(), req, &resp).ok());
    // No paging is requested, and the page must then hold all the matches.
    EXPECT_EQ(resp.total(), resp.audit_logs_size());
    return resp.total();
  };
  // Values within one field are alternatives: two logins and one upload make 3. Different fields
  // must all match: user 7 and a login make 1. Both time bounds include their own second, so a
  // start 3 hours ago takes the events aged 3 hours and 1 hour, and an end 4 hours ago takes those
  // aged 5 and 4. The fuzzy name search ignores case, as APP-A finds "name of app-a".
  const struct {
    std::string name;
    std::function<void(al::LogQueryFilter&)> set;
    int64_t expected;
  } cases[] = {
      {"none", [](al::LogQueryFilter&) {}, 4},
      {"oper_id", [](al::LogQueryFilter& f) { f.set_oper_id("8"); }, 2},
      {"event", [](al::LogQueryFilter& f) { f.add_event("登录"); f.add_event("上传文件"); }, 3},
      {"event_not_in", [](al::LogQueryFilter& f) { f.add_event_not_in("登录"); }, 2},
      {"message_fuzzily", [](al::LogQueryFilter& f) { f.set_message_fuzzily("修改"); }, 1},
      {"app_id", [](al::LogQueryFilter& f) { f.set_app_id("app-a"); }, 1},
      {"app_name_fuzzily", [](al::LogQueryFilter& f) { f.set_app_name_fuzzily("APP-A"); }, 1},
      {"ip_fuzzily", [](al::LogQueryFilter& f) { f.set_ip_fuzzily("10.0.0"); }, 3},
      {"results", [](al::LogQueryFilter& f) { f.add_results(al::FailedLog); }, 1},
      {"start_time", [&](al::LogQueryFilter& f) { f.mutable_start_time()->set_seconds(now_ - 3 * kHour); }, 2},
      {"end_time", [&](al::LogQueryFilter& f) { f.mutable_end_time()->set_seconds(now_ - 4 * kHour); }, 2},
      {"two fields", [](al::LogQueryFilter& f) { f.set_oper_id("7"); f.add_event("登录"); }, 1},
  };
  for (const auto& c : cases) {
    al::LogQueryFilter f;
    // Each case starts from an empty filter, so no field carries over from the case before.
    c.set(f);
    EXPECT_EQ(count(f), c.expected) << c.name;
  }
}

TEST_F(PlatformAuditLog, MalformedRequestsAnswerTheServicesOwnSubCodes) {
  EXPECT_TRUE(HasError(Create({"", "登录"}), al::ErrOperIdIsRequired, 30001));
  EXPECT_TRUE(HasError(Create({"7", ""}), al::ErrEventIsRequired, 30001));
  EXPECT_EQ(LocalizedMessage(Create({"7", ""}, "zh-CN")), "事件不能为空");

  // num is left at 0, which is refused as a wrong parameter and not taken to mean no limit.
  al::GetRecentLoginInfosRequest recent;
  recent.set_oper_id("7");
  al::GetRecentLoginInfosResponse recent_resp;
  EXPECT_TRUE(HasError(stub_->GetRecentLoginInfos(Context().get(), recent, &recent_resp), al::ErrWrongParams, 30001));

  // Here the user and num are valid, so the missing start time is the only thing to refuse.
  al::BatchGetRecentLoginAppsRequest apps;
  apps.add_oper_ids("7");
  apps.set_num(5);
  al::BatchGetRecentLoginAppsResponse apps_resp;
  EXPECT_TRUE(HasError(stub_->BatchGetRecentLoginApps(Context().get(), apps, &apps_resp), al::ErrStartTimeIsRequired, 30001));
}

}  // namespace
}  // namespace ubff::platformtest
