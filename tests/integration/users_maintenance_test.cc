// Changing users over HTTP: who may change whom, what reaches the user service, and the audit.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/log.h"
#include "users_fixture.h"

namespace ubff {
namespace {

using namespace userstest;
using Event = std::pair<std::string, std::string>;

// Sends changes to users over HTTP and checks three things: the code in the answer, the requests
// that reached the fake backend, and the audit events. The fixture gives each test the same three
// users, which differ in source and creator, while the callers differ in their headers. Recorded
// requests and audit events add up over a test. So the number given to AuditEvents counts from the
// start of the test, and sent requests are indexed in the order they reached the backend.
std::vector<std::string> Ids(const google::protobuf::RepeatedPtrField<std::string>& ids) { return {ids.begin(), ids.end()}; }
// As a set, the mask is compared without regard to order or repeated paths.
std::set<std::string> Paths(const pb::UpdateUserRequest& r) {
  return {r.field_mask().paths().begin(), r.field_mask().paths().end()};
}
bool Has(const std::vector<Event>& events, const Event& e) { return std::find(events.begin(), events.end(), e) != events.end(); }

// Carries both an application key and an operator. Ownership goes by the key: user 2 was created
// by 7 and is still refused to this caller.
const Headers kApp501{{"X-Wuvo-Req-From", "App"}, {"X-Wuvo-App-Key", "501"}, {"X-Wuvo-User-Id", "7"}};

struct Maintenance : ::testing::Test {
  UsersStack s;
  void SetUp() override {
    // The arguments are id, name, source and creator.
    s.AddUser("1", "own", "App", "501");     // created by application 501
    s.AddUser("2", "admins", "", "7");       // created by an administrator
    s.AddUser("3", "keyless", "App", "");    // an application user without creator
  }
};

TEST_F(Maintenance, AnApplicationChangesOnlyItsOwnUsers) {
  struct Route {
    const char* method;
    const char* path;
    std::string body_template;  // "@" stands for the user id
    const char* change;         // the user-service method that changes
  } routes[] = {
      {"DELETE", "/delete-user", R"({"id":"@"})", kDeleteUsers},
      {"POST", "/batch-delete-users", R"({"ids":["@"]})", kDeleteUsers},
      {"POST", "/disable-users", R"({"ids":["@"]})", kDisableOrActive},
      {"POST", "/active-users", R"({"ids":["@"]})", kDisableOrActive},
      {"POST", "/update-user-employ-status", R"({"id":"@","employ_status":1})", kUpdateUser},
      {"POST", "/update-user-base-info", R"({"id":"@","updates":{"nick_name":"n"}})", kUpdateUser},
  };
  // The same four callers are tried on each route, so a route without the ownership check fails on
  // the first two rows.
  struct Caller {
    Headers headers;
    const char* user;
    int code;
  } callers[] = {
      {kApp501, "2", 30007},
      {{{"X-Wuvo-Req-From", "App"}}, "3", 30007},  // an empty key matches nobody
      {kApp501, "1", 200},
      {{{"X-Wuvo-User-Id", "7"}}, "2", 200},
  };
  for (const auto& r : routes) {
    for (const auto& c : callers) {
      // User 3 is not put back, because its one caller is refused and it stays in place.
      s.AddUser("1", "own", "App", "501");  // back after a deletion
      s.AddUser("2", "admins", "", "7");
      // Routes share service methods and the records are not cleared, so the difference is what
      // counts. When /batch-delete-users starts, /delete-user has already left two DeleteUsers
      // calls, one for each caller that was allowed.
      const size_t before = s.stack.backend().Calls(r.change).size();
      std::string body = r.body_template;
      // Replaces the first @ alone, so a template needs exactly one. Without it, find gives npos
      // and replace throws std::out_of_range.
      body.replace(body.find('@'), 1, c.user);
      auto a = s.Post(r.path, body, c.headers, r.method);
      ASSERT_TRUE(a);
      EXPECT_EQ(Json(a->body).at("code"), c.code) << r.path << " " << c.user << ": " << a->body;
      EXPECT_EQ(s.stack.backend().Calls(r.change).size(), before + (c.code == 200 ? 1 : 0)) << r.path << " " << c.user;
    }
  }
}

TEST_F(Maintenance, BatchDeleteChecksEveryUserAndNamesThemAll) {
  // User 2 has another creator and user 9 does not exist. One foreign user refuses the whole
  // batch, so user 1 is not deleted either.
  auto a = s.Post("/batch-delete-users", R"({"ids":["1","2","9"],"reason":"r"})", kApp501);
  EXPECT_EQ(Json(a->body).at("code"), 30007);
  EXPECT_TRUE(s.stack.backend().Calls(kDeleteUsers).empty());
  // An application's event is named by the path; its message still names every user found.
  auto events = s.AuditEvents(1);
  EXPECT_EQ(events[0].first, "/v2/user/user/batch-delete-users");
  // The comparison stops at the space after the reason. User 9 was not found and is missing from
  // the names.
  EXPECT_TRUE(events[0].second.starts_with("删除用户[own,admins],原因[r] ")) << events[0].second;

  // An application sends only the users it checked; others send what they asked for.
  a = s.Post("/batch-delete-users", R"({"ids":["1","9"],"immediately":true})", kApp501);
  // The unknown user 9 does not fail the request; it is dropped before the call, which leaves user
  // 1 alone in sent[0].
  EXPECT_EQ(Json(a->body).at("code"), 200) << a->body;
  a = s.Post("/batch-delete-users", R"({"ids":["2","9"],"reason":"left"})", {{"X-Wuvo-User-Id", "7"}});
  auto body = Json(a->body);
  EXPECT_EQ(body.at("code"), 200) << a->body;
  EXPECT_EQ(body.at("data").at("users").at(0).at("name"), "admins");
  auto sent = s.stack.backend().Requests<pb::DeleteUsersRequest>(kDeleteUsers);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Ids(sent[0].ids()), std::vector<std::string>{"1"});
  EXPECT_TRUE(sent[0].immediately());
  // For an application the deleter is its key, not the operator 7 that kApp501 also carries.
  EXPECT_EQ(sent[0].delete_by(), "501");
  EXPECT_EQ(Ids(sent[1].ids()), (std::vector<std::string>{"2", "9"}));
  EXPECT_EQ(sent[1].delete_by(), "7");
  // The names were read before the users were gone.
  EXPECT_TRUE(Has(s.AuditEvents(3), {"删除用户", "删除用户[admins],原因[left] "}));
}

TEST_F(Maintenance, DeleteOneUser) {
  struct Case {
    Headers headers;
    const char* body;
    int code;
    // nullptr where no sent request is compared.
    const char* delete_by;
    Event audit;
  } cases[] = {
      {{{"X-Wuvo-User-Id", "7"}}, R"({"id":"2","reason":"dup"})", 200, "7", {"删除用户", "删除用户[admins],原因[dup] "}},
      {{{"X-Wuvo-User-Id", "admin"}}, R"({"id":"3"})", 200, "", {"删除用户", "删除用户[keyless],原因[] "}},
      {{{"X-Wuvo-User-Id", "7"}}, R"({"id":"9","reason":"x"})", 10001, nullptr, {"删除用户", "删除用户[9],原因[x] "}},
  };
  // Each case adds one event, the failed one too, so the number to ask for rises by one per case.
  size_t n = 0;
  for (const auto& c : cases) {
    auto a = s.Post("/delete-user", c.body, c.headers, "DELETE");
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("code"), c.code) << a->body;
    if (c.delete_by) {
      // Requests pile up over the cases, so the latest is taken. The operator "admin" is no number
      // and is sent as an empty delete_by.
      EXPECT_EQ(s.stack.backend().Requests<pb::DeleteUsersRequest>(kDeleteUsers).back().delete_by(), c.delete_by);
    }
    // For user 9 there is no name to show, so the event puts the requested id in the brackets
    // instead.
    EXPECT_TRUE(Has(s.AuditEvents(++n), c.audit)) << c.audit.second;
  }
}

TEST_F(Maintenance, DisableAndActiveRecordTheOperatorAndTheReason) {
  auto a = s.Post("/disable-users", R"({"ids":["1","2"],"reason":"离职"})", kApp501);
  EXPECT_EQ(Json(a->body).at("code"), 30007);
  a = s.Post("/disable-users", R"({"ids":["2"],"reason":"离职"})", {{"X-Wuvo-User-Id", "7"}});
  EXPECT_EQ(Json(a->body).at("code"), 200);
  a = s.Post("/active-users", R"({"ids":["1"]})", kApp501);
  EXPECT_EQ(Json(a->body), Json(R"({"code":200,"message":"succeed","data":null})"));
  auto sent = s.stack.backend().Requests<pb::DisableOrActiveUsersRequest>(kDisableOrActive);
  // The refused request is not among these, so sent[0] is the administrator's and sent[1] the
  // application's.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].disable());
  EXPECT_EQ(sent[0].update_by(), "7");
  EXPECT_TRUE(sent[1].active());
  EXPECT_EQ(sent[1].update_by(), "7");  // the operator, even for an application
  // The events are collected before the reads are counted below, because the administrator's users
  // are read for the event. The three reads are the refused check, that event, and the check
  // before activating.
  auto events = s.AuditEvents(3);
  EXPECT_TRUE(Has(events, {"锁定账号", "锁定[admins], 原因:离职 "}));
  // An application's events are named by the route, with the outcome.
  EXPECT_TRUE(Has(events, {"/v2/user/user/disable-users", "锁定[own,admins], 原因:离职 失败：用户无访问权限"}));
  EXPECT_TRUE(Has(events, {"/v2/user/user/active-users", "恢复[own]成功"}));
  // An application's users are read once, to check them, and the event names them from that read;
  // the administrator's users are read by the event alone.
  EXPECT_EQ(s.stack.backend().Calls(kBatchGetUsers).size(), 3u);
}

TEST_F(Maintenance, EmploymentStatus) {
  auto a = s.Post("/update-user-employ-status", R"({"id":"2","employ_status":2})", {{"X-Wuvo-User-Id", "7"}});
  EXPECT_EQ(Json(a->body).at("code"), 200);
  auto events = s.AuditEvents(2);
  // The whole list is compared, so order matters: employ_status 2 also locks the account, and the
  // lock event comes before the status event.
  EXPECT_EQ(events, (std::vector<Event>{{"锁定账号", "锁定admins, 原因:离职"}, {"修改在职状态", "修改admins为离职"}}));
  // The event has no text for status 7 and ends after 为. The value is still passed on unchanged,
  // and the account is not disabled.
  a = s.Post("/update-user-employ-status", R"({"id":"2","employ_status":7})", {{"X-Wuvo-User-Id", "x"}});
  EXPECT_EQ(Json(a->body).at("code"), 200);
  EXPECT_EQ(s.AuditEvents(3).at(2), Event("修改在职状态", "修改admins为"));

  auto sent = s.stack.backend().Requests<pb::UpdateUserRequest>(kUpdateUser);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].update_user().employ_status(), pb::OutEmploy);
  EXPECT_EQ(sent[0].update_user().status(), pb::Disabled);
  // A field mask names the fields to change, so disabling the account needs its own path beside
  // employ_status.
  EXPECT_EQ(Paths(sent[0]), (std::set<std::string>{"employ_status", "status"}));
  EXPECT_EQ(sent[0].update_by(), "7");
  EXPECT_EQ(sent[1].update_user().employ_status(), 7);
  EXPECT_EQ(Paths(sent[1]), std::set<std::string>{"employ_status"});
  // The operator "x" is no number, so update_by is empty.
  EXPECT_EQ(sent[1].update_by(), "");

  // A failed update sends no lock event.
  s.stack.backend().On<pb::UpdateUserRequest, pb::UpdateUserResponse>(
      kUpdateUser, [](const auto&, auto&) { return FakeBackend::Error(pb::ErrServerInternalError, 500, ""); });
  // The new handler fails each update from here on, and its 500 comes back as the code of the
  // answer.
  a = s.Post("/update-user-employ-status", R"({"id":"2","employ_status":2})");
  EXPECT_EQ(Json(a->body).at("code"), 500);
  // The event of a later request follows its event directly.
  a = s.Post("/update-user-employ-status", R"({"id":"2","employ_status":7})");
  EXPECT_EQ(Json(a->body).at("code"), 500);
  // Three events so far and one for each failed request. A lock event from the first failure would
  // take one of the two new places and break the comparison below. A failed change is worded like
  // a successful one.
  events = s.AuditEvents(5);
  ASSERT_EQ(events.size(), 5u);
  // Events of different requests may arrive in either order.
  EXPECT_EQ(std::multiset<Event>(events.begin() + 3, events.end()),
            (std::multiset<Event>{{"修改在职状态", "修改admins为离职"}, {"修改在职状态", "修改admins为"}}));
}

TEST_F(Maintenance, WhoMayChooseANewLoginName) {
  struct Case {
    const char* name;
    const char* setting;  // "random_username"; nullptr for none
    bool allow;
  } cases[] = {
      {"12345", nullptr, true},     {"alice_1", nullptr, false}, {"alice_1", "true", true},
      {"alice_1", "True", false},   {"_alice", nullptr, true},   {"a.b", nullptr, true},
      {"张三", nullptr, true},      {"user_k3x9", "true", true},
  };
  // Starts past the fixture's users 1 to 3; the eight cases get the ids 10 to 17.
  int id = 10;
  for (const auto& c : cases) {
    const std::string uid = std::to_string(id++);
    s.AddUser(uid, c.name);
    // The value is matched exactly: alice_1 is refused without the setting, allowed with "true"
    // and refused with "True".
    if (c.setting) s.d->settings[uid]["random_username"] = c.setting;
    auto a = s.Post("/check-allow-change-name", R"({"id":")" + uid + R"("})");
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("data"), Json(c.allow ? R"({"allow":true})" : R"({"allow":false})")) << c.name;
  }
  // By name too; a lookup that finds nobody answers that.
  auto a = s.Post("/check-allow-change-name", R"({"name":"12345"})");
  // This is user 10 from the first case, so the lookup relies on the loop above having added it.
  EXPECT_EQ(Json(a->body).at("data").at("allow"), true);
  a = s.Post("/check-allow-change-name", R"({})");
  EXPECT_EQ(Json(a->body).at("code"), 10011);
}

TEST_F(Maintenance, RenamingInAProfileUpdate) {
  s.AddUser("20", "alice_1");
  s.AddUser("21", "user_k3x9");
  // This setting lets user 21 be renamed, while user 20 has none and is refused with 10008.
  s.d->settings["21"]["random_username"] = "true";
  struct Case {
    const char* body;
    int code;
  } cases[] = {
      {R"({"id":"20","updates":{"name":"bob"}})", 10008},
      {R"({"id":"20","updates":{"name":"alice_1","nick_name":"a"}})", 200},  // no change, no check
      {R"({"id":"20","updates":{"name":""}})", 200},                          // an empty name is no change
      {R"({"id":"21","updates":{"name":"carol"}})", 200},
  };
  for (const auto& c : cases) {
    auto a = s.Post("/update-user-base-info", c.body);
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("code"), c.code) << c.body << ": " << a->body;
  }
  auto sent = s.stack.backend().Requests<pb::UpdateUserRequest>(kUpdateUser);
  // Four cases less the refused one: sent[0] keeps alice_1, sent[1] has the empty name and sent[2]
  // asks for carol.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(Paths(sent[1]).empty());  // an empty name changes nothing
  EXPECT_EQ(Paths(sent[2]), std::set<std::string>{"name"});
  EXPECT_EQ(s.d->users["21"].name(), "carol");
  // The settings were asked only where a new name was asked for.
  EXPECT_EQ(s.stack.backend().Calls(kGetUserSettings).size(), 2u);
}

TEST_F(Maintenance, ProfileUpdateMaskAndAudit) {
  auto a = s.Post("/update-user-base-info",
                  R"({"id":"2","updates":{"name":"","email":"","phone":"","display_name":"","gender":0,"city":"Hangzhou","nick_name":"n","birthday":0}})",
                  {{"X-Wuvo-User-Id", "7"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("data").at("user").at("name"), "admins") << a->body;
  auto sent = s.stack.backend().Requests<pb::UpdateUserRequest>(kUpdateUser);
  ASSERT_EQ(sent.size(), 1u);
  // An empty name, email or phone is left out of the mask. display_name, gender and birthday stay
  // in it though empty or zero, so a caller can reset them.
  EXPECT_EQ(Paths(sent[0]), (std::set<std::string>{"display_name", "gender", "city", "nick_name", "birthday"}));
  EXPECT_TRUE(sent[0].update_user().has_birthday());
  EXPECT_EQ(sent[0].update_by(), "7");
  EXPECT_EQ(sent[0].id(), "2");
  // The event has its own order, nickname before city, although the body gives the city first.
  // Fields sent empty or zero are not named.
  EXPECT_TRUE(Has(s.AuditEvents(1), {"更新用户基本信息", "修改用户admins昵称,城市"}));

  struct Case {
    Headers headers;
    const char* body;
    int code;
  } failures[] = {
      {{{"X-Wuvo-User-Id", "7"}}, R"({"id":"2","updates":{"email":"no-at"}})", 10006},
      {{{"X-Wuvo-User-Id", "7"}}, R"({"id":"2","updates":{"phone":"123"}})", 10005},
      {{{"X-Wuvo-User-Id", "7"}}, R"({"updates":{"city":"x"}})", 10011},
      {{{"X-Wuvo-User-Id", "7"}, {"X-Wuvo-Req-From", "BS-UserPlatform"}}, R"({"id":"2","name":"nm","updates":{"city":"C","email":"bad"}})", 10006},
  };
  // Each failure is audited too, which brings the events to five. In the last row's event, "2nm7"
  // is the id 2, the name nm and the operator 7 joined without separators.
  for (const auto& c : failures) {
    a = s.Post("/update-user-base-info", c.body, c.headers);
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("code"), c.code) << c.body;
  }
  // Still the one successful update: the four failures are answered before the service is asked to
  // change anything.
  EXPECT_EQ(s.stack.backend().Calls(kUpdateUser).size(), 1u);
  // A failure names the request's id, name and operator.
  EXPECT_TRUE(Has(s.AuditEvents(5), {"更新用户基本信息", "修改用户2nm7邮箱,城市"}));
}

TEST_F(Maintenance, LogsNameUsersByIdOnly) {
  logging::Flush();  // earlier lines are out before the capture starts
  testing::internal::CaptureStderr();
  auto denied = s.Post("/delete-user", R"({"id":"2"})", kApp501, "DELETE");
  auto created = s.Post("/create-user", R"({"user":{"name":"zed","password":"p"}})");
  logging::Flush();
  // Ends the capture before the first ASSERT, which could otherwise leave the test with stderr
  // still redirected.
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(denied && created);
  EXPECT_EQ(Json(denied->body).at("code"), 30007);
  // User 2 has an empty source, so nothing stands between "source: " and the comma.
  EXPECT_NE(logged.find("DeleteUser failed, appKey 501 has no permission to update user 2. user source: , createBy: 7"),
            std::string::npos)
      << logged;
  const std::string id(Json(created->body).at("data").at("user").at("id").as_string());
  EXPECT_NE(logged.find("created user " + id), std::string::npos) << logged;
  // "admins" is the user whose deletion was refused and "zed" the one just created, so both log
  // lines had a name they could have shown.
  EXPECT_EQ(logged.find("admins"), std::string::npos);
  EXPECT_EQ(logged.find("zed"), std::string::npos);
}

}  // namespace
}  // namespace ubff
