// The user queries over HTTP: the five identity lookups, the batch read, the filtered listing
// and the listing of users without access to an application.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <set>

#include "qix/svc/application/application.grpc.pb.h"
#include "qix/svc/application/application.pb.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::user;
namespace al = qix::svc::audit_log;
using testsupport::FakeBackend;
using testsupport::TestStack;

// Sends the query routes to a server with a fake backend and checks both the JSON answer and the
// gRPC requests that reached the fake. Stack stages login answers computed from the user's id, so
// a test can tell whose login a user was given. Each test then stages its own user answers, and
// staging a method again replaces its handler. Recorded requests add up over a test, so tests
// index them by round or compare counts. A count that has not grown shows that a request was
// answered without asking the service.
constexpr const char* kGetUser = "/qix.svc.user.UserService/GetUser";
constexpr const char* kBatchGetUsers = "/qix.svc.user.UserService/BatchGetUsers";
constexpr const char* kByCondition = "/qix.svc.user.UserService/GetUsersByCondition";
constexpr const char* kRecentLogins = "/qix.svc.audit_log.AuditLogService/GetRecentLoginInfos";
constexpr const char* kBatchLogins = "/qix.svc.audit_log.AuditLogService/BatchGetRecentLoginInfos";
constexpr const char* kBatchApps = "/qix.svc.audit_log.AuditLogService/BatchGetRecentLoginApps";
constexpr const char* kAuthList = "/qix.svc.application.ApplicationService/GetApplicationAuthList";

// Throws on text that is not JSON, so such a body fails the test at once.
boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

// The outer id is derived from the id: user 7 gets "o-7", which full answers show both as outer_id
// and inside extension.
pb::User MakeUser(const std::string& id, const std::string& name) {
  pb::User u;
  u.set_id(id);
  u.set_name(name);
  u.mutable_ext()->add_outer_ids("o-" + id);
  return u;
}

// Every user has logged in from 10.0.0.<id> at second 1000 + <id>.
struct Stack {
  // Login answers are the same for each test and are staged here; answers of the user service are
  // left to the tests.
  Stack() {
    auto& b = stack.backend();
    b.On<al::GetRecentLoginInfosRequest, al::GetRecentLoginInfosResponse>(kRecentLogins, [](const auto& req, auto& resp) {
      auto* info = resp.add_login_infos();
      // std::stoll throws on an id that does not begin with a number, so users whose logins are
      // looked up need decimal ids.
      info->mutable_login_time()->set_seconds(1000 + std::stoll(req.oper_id()));
      info->set_ip("10.0.0." + req.oper_id());
      return grpc::Status::OK;
    });
    b.On<al::BatchGetRecentLoginInfosRequest, al::BatchGetRecentLoginInfosResponse>(kBatchLogins, [](const auto& req, auto& resp) {
      // The answer is a map keyed by user id, so logins belong to users by key and not by
      // position.
      for (const auto& id : req.oper_ids()) {
        auto& info = (*resp.mutable_login_infos())[id];
        info.mutable_login_time()->set_seconds(1000 + std::stoll(id));
        info.set_ip("10.0.0." + id);
      }
      return grpc::Status::OK;
    });
    // Succeeds with nothing in it, so the expected login_info objects hold a time and an address
    // alone.
    b.On<al::BatchGetRecentLoginAppsRequest, al::BatchGetRecentLoginAppsResponse>(kBatchApps, [](const auto&, auto&) {
      return grpc::Status::OK;
    });
  }

  // Turns two outcomes into plain strings: no answer at all, and status 400, whose body is not
  // read. Other answers are parsed whatever their HTTP status, so a failure can be compared by its
  // code. Calling at() with a key on one of the two strings throws, because they are not objects.
  boost::json::value Call(const std::string& path, const std::string& body) {
    auto a = client.Request("POST", "/v2/user/user/" + path,
                            {{"X-Wuvo-Req-From", "BS-AdminPlatform"}, {"Content-Type", "application/json"}, {"Accept-Language", "en"}},
                            body);
    if (!a) return "no answer";
    if (a->status == 400) return "bad request";
    return Json(a->body);
  }
  // GetUsersByCondition answers `users` with `total`, or fails when `fail`.
  void StageCondition(std::vector<pb::User> users, int64_t total) {
    // The handler runs after this function has returned, so it holds copies of users and total. It
    // ignores the request: the same page comes back for any filter or paging, and total need not
    // match the number of users.
    stack.backend().On<pb::GetUsersByConditionRequest, pb::GetUsersByConditionResponse>(
        kByCondition, [=](const auto&, auto& resp) {
          for (const auto& u : users) *resp.add_users() = u;
          resp.set_total(total);
          return grpc::Status::OK;
        });
  }

  TestStack stack;
  // Must stay declared after stack, because members are built in order of declaration and this one
  // needs the port.
  testsupport::HttpClient client{stack.port()};
};

TEST(UsersQueries, FiveIdentityLookups) {
  Stack s;
  // Gives three kinds of answer: a failure for an empty id, success without a user for the name
  // "ghost", and user 7 for anything else.
  s.stack.backend().On<pb::GetUserRequest, pb::GetUserResponse>(kGetUser, [](const pb::GetUserRequest& req, auto& resp) {
    if (req.identity_case() == pb::GetUserRequest::kId && req.id().empty()) return FakeBackend::Error(pb::ErrUserIdIsRequired, 40002, "id required");
    if (req.identity_case() == pb::GetUserRequest::kName && req.name() == "ghost") return grpc::Status::OK;
    *resp.mutable_user() = MakeUser("7", "alice");
    return grpc::Status::OK;
  });
  struct Case {
    const char* path;
    const char* key;
    // The member of the request's oneof that the route has to set.
    pb::GetUserRequest::IdentityCase asked;
  } cases[] = {
      {"get-user-by-id", "id", pb::GetUserRequest::kId},
      {"get-user-by-name", "name", pb::GetUserRequest::kName},
      {"get-user-by-email", "email", pb::GetUserRequest::kEmail},
      {"get-user-by-phone", "phone", pb::GetUserRequest::kPhone},
      {"get-user-by-unknown-identity", "unknown", pb::GetUserRequest::kUnknown},
  };
  // The login values follow from id 7: 1000 + 7 = 1007 and 10.0.0.7. birthday, status and
  // employ_status are not set by MakeUser and are still answered as 0.
  const auto want = Json(R"({"code":200,"message":"succeed","data":{"user":{"id":"7","outer_id":"o-7","name":"alice","birthday":0,)"
                         R"("status":0,"employ_status":0,"extension":{"outer_ids":["o-7"]},)"
                         R"("login_info":{"last_login_time":1007,"last_login_ip":"10.0.0.7"}}}})");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.path);
    EXPECT_EQ(s.Call(c.path, std::string(R"({")") + c.key + R"(":"v-x"})"), want);
    auto sent = s.stack.backend().Requests<pb::GetUserRequest>(kGetUser);
    // One request per round. The "{}" bodies of earlier rounds would raise the count if they had
    // reached the service.
    ASSERT_EQ(sent.size(), i + 1);
    EXPECT_EQ(sent[i].identity_case(), c.asked);
    // The JSON key is also the name of the request's string field, so reflection can read the
    // value for all five routes in one line.
    EXPECT_EQ(sent[i].GetReflection()->GetString(sent[i], sent[i].GetDescriptor()->FindFieldByName(c.key)), "v-x");
    EXPECT_EQ(s.Call(c.path, "{}"), "bad request");  // the key is required
  }
  // An empty id is asked as it is, and the service's failure is the answer.
  EXPECT_EQ(s.Call("get-user-by-id", R"({"id":""})"), Json(R"({"code":40002,"message":"id required","data":null})"));
  // A oneof member set to an empty string still counts as set, so the case is kId and not "nothing
  // asked".
  EXPECT_EQ(s.stack.backend().Requests<pb::GetUserRequest>(kGetUser).back().identity_case(), pb::GetUserRequest::kId);
  // No user in the answer: no user key, and nobody to enrich.
  const size_t enriched = s.stack.backend().Calls(kRecentLogins).size();
  EXPECT_EQ(s.Call("get-user-by-name", R"({"name":"ghost"})"), Json(R"({"code":200,"message":"succeed","data":{}})"));
  // The lookups above have already asked for logins, so the count is compared with the one taken
  // just before, not with zero.
  EXPECT_EQ(s.stack.backend().Calls(kRecentLogins).size(), enriched);
}

TEST(UsersQueries, BatchGetUsersWithOneMissing) {
  Stack s;
  s.stack.backend().On<pb::BatchGetUsersRequest, pb::BatchGetUsersResponse>(kBatchGetUsers, [](const auto& req, auto& resp) {
    for (const auto& id : req.ids()) {
      auto* r = resp.add_results();
      // User 9 gets an error in its own result while the call as a whole succeeds.
      if (id == "9") {
        r->mutable_error()->set_code(pb::ErrUserNotFound);
        r->mutable_error()->set_detail("no user 9");
        r->mutable_error()->set_friendly_message("not found");
      } else {
        *r->mutable_user() = MakeUser(id, "u" + id);
      }
    }
    return grpc::Status::OK;
  });
  // Results keep the order of the ids, with the error in the place of user 9 and without
  // login_info. User 3 is enriched as usual: 1000 + 3 = 1003.
  EXPECT_EQ(s.Call("batch-get-users", R"({"ids":["9","3"]})"),
            Json(R"({"code":200,"message":"succeed","data":{"results":[)"
                 R"({"error":{"code":1,"detail":"no user 9","friendly_message":"not found"}},)"
                 R"({"user":{"id":"3","outer_id":"o-3","name":"u3","birthday":0,"status":0,"employ_status":0,)"
                 R"("extension":{"outer_ids":["o-3"]},"login_info":{"last_login_time":1003,"last_login_ip":"10.0.0.3"}}}]}})"));
  // An empty list is a valid request and gives data without a results key; leaving ids out is a
  // bad request.
  EXPECT_EQ(s.Call("batch-get-users", R"({"ids":[]})"), Json(R"({"code":200,"message":"succeed","data":{}})"));
  EXPECT_EQ(s.Call("batch-get-users", "{}"), "bad request");
  s.stack.backend().On<pb::BatchGetUsersRequest, pb::BatchGetUsersResponse>(
      kBatchGetUsers, [](const auto&, auto&) { return FakeBackend::Error(pb::ErrUserIdIsRequired, 40500, "down"); });
  // When the call itself fails, its code becomes the code of the whole answer, unlike the error of
  // a single user above.
  EXPECT_EQ(s.Call("batch-get-users", R"({"ids":["3"]})").at("code"), 40500);
}

TEST(UsersQueries, ByConditionFilterAndPaging) {
  Stack s;
  s.StageCondition({MakeUser("5", "e"), MakeUser("6", "f")}, 42);
  struct Case {
    std::string body;
    // The offset is (page_number - 1) * page_size, so page 3 of 10 starts at 20. A missing page
    // number counts as 1 and a missing size as 20.
    uint64_t offset, limit;
    const char* create_by;
  } cases[] = {
      {"{}", 0, 20, ""},
      {R"({"paging":{"page_number":3,"page_size":10},"filter":{"create_by":"12","name_fuzzily":"a","statuses":[1,2]}})", 20, 10, "12"},
      {R"({"paging":{"page_number":1},"filter":{"create_by":"-3"}})", 0, 20, "-3"},
      {R"({"paging":{"page_size":5},"filter":null})", 0, 5, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.body);
    auto a = s.Call("get-users-by-condition", c.body);
    ASSERT_EQ(a.at("code"), 200);
    // The total is the service's 42, not the two users on the page.
    EXPECT_EQ(a.at("data").at("total"), 42);
    auto sent = s.stack.backend().Requests<pb::GetUsersByConditionRequest>(kByCondition);
    ASSERT_EQ(sent.size(), i + 1);
    EXPECT_EQ(sent[i].paging_config().offset(), c.offset);
    EXPECT_EQ(sent[i].paging_config().limit(), c.limit);
    EXPECT_EQ(sent[i].filter().create_by(), c.create_by);
    // Conditions are joined with And and no order is asked for, whatever the body holds.
    EXPECT_EQ(sent[i].and_or(), pb::And);
    EXPECT_EQ(sent[i].orders_size(), 0);
  }
  auto sent = s.stack.backend().Requests<pb::GetUsersByConditionRequest>(kByCondition);
  EXPECT_EQ(sent[1].filter().name_fuzzily(), "a");
  EXPECT_EQ(sent[1].filter().statuses_size(), 2);

  // A creator that is no decimal id has created nobody: no call, even with a page past the end.
  const size_t calls = sent.size();
  // The second body also has a page whose offset overflows: (18446744073709551615 - 1) * 2 is
  // beyond 64 bits. It still gets an empty result, so the creator is checked before the paging.
  for (const char* body : {R"({"filter":{"create_by":"admin"}})",
                           R"({"filter":{"create_by":"1x"},"paging":{"page_number":18446744073709551615,"page_size":2}})"}) {
    EXPECT_EQ(s.Call("get-users-by-condition", body), Json(R"({"code":200,"message":"succeed","data":{"total":0}})")) << body;
  }
  // A page whose offset does not fit 64 bits is refused before the call.
  EXPECT_EQ(s.Call("get-users-by-condition", R"({"paging":{"page_number":18446744073709551615,"page_size":2}})").at("code"), 30001);
  // Neither the two creators nor the refused page reached the service.
  EXPECT_EQ(s.stack.backend().Calls(kByCondition).size(), calls);
}

TEST(UsersQueries, ByConditionEnrichesThePage) {
  Stack s;
  s.StageCondition({MakeUser("5", "e"), MakeUser("6", "f")}, 2);
  auto a = s.Call("get-users-by-condition", "{}");
  auto users = a.at("data").at("users").as_array();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].at("id"), "5");  // the service's order
  EXPECT_EQ(users[0].at("login_info"), Json(R"({"last_login_time":1005,"last_login_ip":"10.0.0.5"})"));
  EXPECT_EQ(users[1].at("login_info").at("last_login_ip"), "10.0.0.6");
  // One batch call for the whole page, none per user.
  auto batch = s.stack.backend().Requests<al::BatchGetRecentLoginInfosRequest>(kBatchLogins);
  // A separate lookup for each user would give the same answer, so the calls have to be counted to
  // tell the two apart.
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].oper_ids_size(), 2);
  EXPECT_TRUE(s.stack.backend().Calls(kRecentLogins).empty());

  // No match: no users key; a failed query is its error.
  s.StageCondition({}, 0);
  // total stays in the answer as 0 while users is left out.
  EXPECT_EQ(s.Call("get-users-by-condition", "{}"), Json(R"({"code":200,"message":"succeed","data":{"total":0}})"));
  s.stack.backend().On<pb::GetUsersByConditionRequest, pb::GetUsersByConditionResponse>(
      kByCondition, [](const auto&, auto&) { return FakeBackend::Error(pb::ErrUserIdIsRequired, 40500, "down"); });
  EXPECT_EQ(s.Call("get-users-by-condition", "{}").at("code"), 40500);
}

// The access list of the application: `count` entries for users "a0".."a<count-1>", read in
// pages; a page at an offset in `failing` fails.
void StageAccess(FakeBackend& b, int count, std::set<uint64_t> failing = {}) {
  b.On<qix::svc::application::GetApplicationAuthListRequest, qix::svc::application::GetApplicationAuthListResponse>(
      kAuthList, [=](const auto& req, auto& resp) {
        // Any other application gets an empty list with total 0.
        if (req.app_id() != "app-9") return grpc::Status::OK;
        const uint64_t offset = req.paging_config().offset();
        // Offsets are matched exactly, so a failure at 200 happens only if the reader starts a
        // page there.
        if (failing.contains(offset)) return FakeBackend::Error(90, 40090, "access list down");
        // The last page is cut at count and a page past the end is empty. With 450 entries, offset
        // 400 and limit 100 give a400 to a449.
        for (uint64_t i = offset; i < std::min<uint64_t>(count, offset + req.paging_config().limit()); ++i) {
          auto* e = resp.add_access_list();
          e->set_entity_id("a" + std::to_string(i));
          // Even entries allow and odd ones deny, so a reader that keeps just one kind excludes
          // too few users.
          e->set_effect(i % 2 ? qix::svc::application::Deny : qix::svc::application::Allow);
        }
        // The size of the whole list, not of this page.
        resp.set_total(count);
        return grpc::Status::OK;
      });
}

TEST(UsersQueries, WithoutApplicationAuth) {
  Stack s;
  s.StageCondition({MakeUser("5", "e")}, 7);
  StageAccess(s.stack.backend(), 3);
  auto a = s.Call("get-users-without-application-auth",
                  R"({"app_id":"app-9","filter":{"create_by":"12","name_fuzzily":"e"},"paging":{"page_number":2,"page_size":4}})");
  // This listing has a shorter form of the user, with user_id in place of id and neither status
  // nor extension.
  EXPECT_EQ(a, Json(R"({"code":200,"message":"succeed","data":{"users":[{"user_id":"5","outer_id":"o-5","name":"e"}],"total":7}})"));
  auto sent = s.stack.backend().Requests<pb::GetUsersByConditionRequest>(kByCondition);
  ASSERT_EQ(sent.size(), 1u);
  const auto& f = sent[0].filter();
  // a1 is a Deny entry and is excluded like the two Allow entries: being on the list is what
  // counts.
  EXPECT_EQ(std::vector<std::string>(f.exclude_ids().begin(), f.exclude_ids().end()), (std::vector<std::string>{"a0", "a1", "a2"}));
  EXPECT_EQ(f.create_by(), "");  // not applied here
  EXPECT_EQ(f.name_fuzzily(), "e");
  EXPECT_EQ(sent[0].paging_config().offset(), 4u);
  EXPECT_EQ(sent[0].paging_config().limit(), 4u);
  EXPECT_EQ(sent[0].and_or(), pb::And);
  // The listing carries no login information.
  EXPECT_TRUE(s.stack.backend().Calls(kRecentLogins).empty());
  EXPECT_TRUE(s.stack.backend().Calls(kBatchLogins).empty());

  // An application without entries excludes nobody; no match answers users null.
  s.StageCondition({}, 0);
  // Here an empty result has users as null, whereas get-users-by-condition leaves the key out.
  EXPECT_EQ(s.Call("get-users-without-application-auth", R"({"app_id":"other"})"),
            Json(R"({"code":200,"message":"succeed","data":{"users":null,"total":0}})"));
  // f refers into the former contents of sent, so it must not be read after this assignment.
  sent = s.stack.backend().Requests<pb::GetUsersByConditionRequest>(kByCondition);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].filter().exclude_ids_size(), 0);
  EXPECT_EQ(s.Call("get-users-without-application-auth", "{}"), "bad request");
}

TEST(UsersQueries, WithoutApplicationAuthFailures) {
  Stack s;
  s.StageCondition({MakeUser("5", "e")}, 1);
  // A failed page of the access list would make users with access look like users without.
  StageAccess(s.stack.backend(), 450, {200});
  // The failure of the access list is passed on with its own code and message, and the users are
  // not queried with a partial list.
  EXPECT_EQ(s.Call("get-users-without-application-auth", R"({"app_id":"app-9"})"),
            Json(R"({"code":40090,"message":"access list down","data":null})"));
  EXPECT_TRUE(s.stack.backend().Calls(kByCondition).empty());

  StageAccess(s.stack.backend(), 450);
  // The access list is complete now, so the refusal comes from the paging: the offset
  // 18446744073709551614 * 2 does not fit 64 bits.
  EXPECT_EQ(s.Call("get-users-without-application-auth", R"({"app_id":"app-9","paging":{"page_number":18446744073709551615,"page_size":2}})")
                .at("code"),
            30001);
  EXPECT_TRUE(s.stack.backend().Calls(kByCondition).empty());

  auto a = s.Call("get-users-without-application-auth", R"({"app_id":"app-9"})");
  EXPECT_EQ(a.at("code"), 200);
  auto sent = s.stack.backend().Requests<pb::GetUsersByConditionRequest>(kByCondition);
  // Exactly one query, from the request just made; the two failed requests before it added none.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].filter().exclude_ids_size(), 450);  // every page, allow and deny alike

  s.stack.backend().On<pb::GetUsersByConditionRequest, pb::GetUsersByConditionResponse>(
      kByCondition, [](const auto&, auto&) { return FakeBackend::Error(pb::ErrUserIdIsRequired, 40500, "down"); });
  // The access list still answers here, so this code comes from the user query.
  EXPECT_EQ(s.Call("get-users-without-application-auth", R"({"app_id":"app-9"})").at("code"), 40500);
}

}  // namespace
}  // namespace ubff
