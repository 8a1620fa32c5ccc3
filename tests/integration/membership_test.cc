// Organization membership over HTTP: what reaches the relation service, what comes back filled
// in, the flag switches and the audit trail.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/serialize.hpp>

#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/org/organization.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"
#include "qix/svc/user/user_org_rel.pb.h"
#include "users_fixture.h"

namespace ubff {
namespace {

using namespace userstest;
namespace org = qix::svc::org;
using Event = std::pair<std::string, std::string>;
using google::protobuf::Empty;
using testsupport::RecordedCall;

// Ends with a slash, so Rel only has to append the method name.
constexpr const char* kRel = "/qix.svc.user.UserOrganizationRelationService/";
std::string Rel(const char* method) { return std::string(kRel) + method; }
constexpr const char* kGetOrg = "/qix.svc.org.OrganizationService/GetOrganizationById";
constexpr const char* kBatchOrgs = "/qix.svc.org.OrganizationService/BatchGetOrganizationByOrganizationIds";

// Copies into a vector so that a comparison covers the ids, their order and their number at once.
std::vector<std::string> Ids(const google::protobuf::RepeatedPtrField<std::string>& ids) { return {ids.begin(), ids.end()}; }
// The tests look for 40500 in the HTTP answer to show that a service's own code is passed on.
grpc::Status Down() { return FakeBackend::Error(1, 40500, "down"); }

struct Membership : ::testing::Test {
  UsersStack s;
  // The relation service's memberships: user id -> organizations with flags.
  std::shared_ptr<std::map<std::string, std::vector<pb::UserOrg>>> orgs_of =
      std::make_shared<std::map<std::string, std::vector<pb::UserOrg>>>();

  // Runs before each test and is also called by hand in the flag test, to put working handlers
  // back after failing ones were registered. It leaves orgs_of as it is.
  void SetUp() override {
    s.AddUser("1", "ann");
    s.AddUser("2", "ben");
    auto& b = s.stack.backend();
    // The handlers capture a copy of the shared_ptr, so they see memberships added after
    // registration and keep the map alive.
    auto m = orgs_of;
    b.On<pb::GetUserOrganizationsRequest, pb::GetUserOrganizationsResponse>(
        Rel("GetUserOrganizations"), [m](const auto& req, auto& resp) {
          // A user without an entry gets an empty list and an OK status, because operator[]
          // creates the entry.
          for (const auto& o : (*m)[req.user_id()]) *resp.add_user_orgs() = o;
          return grpc::Status::OK;
        });
    b.On<pb::UpdateUserOrganizationRequest, Empty>(Rel("UpdateUserOrganization"), [m](const auto& req, auto&) {
      // Changes only a membership that already exists, and only the flag whose message is present.
      // An update for an unknown organization changes nothing and still answers OK.
      for (auto& o : (*m)[req.user_id()]) {
        if (o.organization_id() != req.organization_id()) continue;
        if (req.has_update_primary()) o.set_is_primary(req.update_primary().is_primary());
        if (req.has_update_leader()) o.set_is_leader(req.update_leader().is_leader());
      }
      return grpc::Status::OK;
    });
    // These methods differ in request type but all answer with an Empty, so one raw handler that
    // never parses the request serves them all.
    for (auto method : {"AddOrganizationUsers", "DeleteOrganizationUsers", "ChangeOrganizationLeaders",
                        "ChangeUserOrganizations", "MoveOrganizationUsers"})
      b.OnRaw(Rel(method), [](const auto&, std::vector<std::string>& out) {
        out.push_back(Empty().SerializeAsString());
        return grpc::Status::OK;
      });
  }

  void Member(const std::string& user, const std::string& org, bool primary, bool leader) {
    pb::UserOrg o;
    o.set_organization_id(org);
    o.set_is_primary(primary);
    o.set_is_leader(leader);
    (*orgs_of)[user].push_back(o);
  }

  // Passing headers replaces the default operator "7"; the content type and the caller kind are
  // added in either case. The result is null when no answer came, the string "bad request" for
  // HTTP 400, whose body is not parsed, and otherwise the parsed body. Reading a member such as
  // "code" therefore works only in the last case.
  boost::json::value Call(const std::string& route, const std::string& body, Headers headers = {{"X-Wuvo-User-Id", "7"}}) {
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("X-Wuvo-Req-From", "BS-AdminPlatform");
    auto a = s.client.Request("POST", "/v2/user/user_organization_relation/" + route, headers, body);
    if (!a) return nullptr;
    if (a->status == 400) return "bad request";
    return Json(a->body);
  }
};

TEST_F(Membership, ChangesReachTheRelationServiceAndAreAudited) {
  struct Case {
    const char* route;
    const char* body;
    const char* method;
    // Receives the recorded call and parses its first message from the wire bytes, since each
    // route has its own request type.
    std::function<void(const RecordedCall&)> check;
    Event audit;
  } cases[] = {
      {"add-users-to-organization", R"({"organization_id":"o1","user_ids":["1","2","9"]})", "AddOrganizationUsers",
       [](const RecordedCall& c) {
         pb::AddOrganizationUsersRequest r;
         r.ParseFromString(c.requests.at(0));
         EXPECT_EQ(r.organization_id(), "o1");
         // User "9" was never staged. The id is still forwarded to the service, while the audit
         // text can name only ann and ben.
         EXPECT_EQ(Ids(r.user_ids()), (std::vector<std::string>{"1", "2", "9"}));
         EXPECT_EQ(r.update_by(), "7");
       },
       {"向组织添加用户", "向组织o1添加用户[ann,ben]"}},
      {"remove-users-from-organization", R"({"organization_id":"o1","user_ids":["2"]})", "DeleteOrganizationUsers",
       [](const RecordedCall& c) {
         pb::DeleteOrganizationUsersRequest r;
         r.ParseFromString(c.requests.at(0));
         EXPECT_EQ(r.organization_id(), "o1");
         EXPECT_EQ(Ids(r.user_ids()), std::vector<std::string>{"2"});
         EXPECT_EQ(r.delete_by(), "7");
       },
       {"从组织移除用户", "从组织o1移除用户[ben]"}},
      {"change-organization-leaders", R"({"organization_id":"o2","user_ids":["1"]})", "ChangeOrganizationLeaders",
       [](const RecordedCall& c) {
         pb::ChangeOrganizationLeadersRequest r;
         r.ParseFromString(c.requests.at(0));
         EXPECT_EQ(r.organization_id(), "o2");
         EXPECT_EQ(Ids(r.user_ids()), std::vector<std::string>{"1"});
         EXPECT_EQ(r.update_by(), "7");
       },
       {"修改部门负责人", "修改组织o2负责人为ann"}},
      {"change-user-organizations",
       R"({"user_id":"2","relation_organizations":[{"organization_id":"o1","is_leader":true,"organization_name_path":["x"]},)"
       R"({"organization_id":"o3","is_primary":true}]})",
       "ChangeUserOrganizations",
       [](const RecordedCall& c) {
         pb::ChangeUserOrganizationsRequest r;
         r.ParseFromString(c.requests.at(0));
         EXPECT_EQ(r.user_id(), "2");
         // Guards the indexed reads below. A failed ASSERT leaves only this lambda, so the loop
         // over the cases goes on.
         ASSERT_EQ(r.user_orgs_size(), 2);
         EXPECT_EQ(r.user_orgs(0).organization_id(), "o1");
         EXPECT_TRUE(r.user_orgs(0).is_leader());
         // The body leaves is_primary out for o1, and a missing flag arrives as false.
         EXPECT_FALSE(r.user_orgs(0).is_primary());
         EXPECT_EQ(r.user_orgs(1).organization_id(), "o3");
         EXPECT_TRUE(r.user_orgs(1).is_primary());
         EXPECT_EQ(r.update_by(), "7");
       },
       {"变更用户所属组织", "变更用户ben所属组织到o1,o3"}},
      {"move-organization-users", R"({"old_org_id":"o1","user_ids":["1"],"new_org_ids":["o2","o3"]})",
       "MoveOrganizationUsers",
       [](const RecordedCall& c) {
         pb::MoveOrganizationUsersRequest r;
         r.ParseFromString(c.requests.at(0));
         EXPECT_EQ(r.old_org_id(), "o1");
         EXPECT_EQ(Ids(r.user_ids()), std::vector<std::string>{"1"});
         EXPECT_EQ(Ids(r.new_org_ids()), (std::vector<std::string>{"o2", "o3"}));
         EXPECT_EQ(r.update_by(), "7");
       },
       {"移动用户到其他组织", "从组织o1移动用户ann到组织o2,o3"}},
  };
  // Running total of audit events over all cases. Each case adds two, one for the successful call
  // and one for the failing one; the refused request between them is not counted. After the second
  // case it stands at 4.
  size_t events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(Call(c.route, c.body), Json(R"({"code":200,"message":"succeed","data":null})"));
    auto calls = s.stack.backend().Calls(Rel(c.method));
    // Each case has a relation method of its own, so earlier cases cannot add to this count.
    ASSERT_EQ(calls.size(), 1u);
    c.check(calls[0]);
    EXPECT_EQ(s.AuditEvents(++events).back(), c.audit);

    // A required key missing: refused before anything happens.
    auto body = Json(c.body).as_object();
    // Boost.JSON objects iterate in insertion order, so begin() is the first key written in the
    // body: organization_id, user_id or old_org_id, depending on the case.
    body.erase(body.begin());
    EXPECT_EQ(Call(c.route, boost::json::serialize(body)), "bad request");
    // Still the one call from the successful request, so the refused one did not reach the
    // service.
    EXPECT_EQ(s.stack.backend().Calls(Rel(c.method)).size(), 1u);

    // An operator that is no number is recorded as nobody; a failure is answered as the service
    // gave it and still audited.
    s.stack.backend().On<Empty, Empty>(Rel(c.method), [](const auto&, auto&) { return Down(); });
    EXPECT_EQ(Call(c.route, c.body, {{"X-Wuvo-User-Id", "admin"}}).at("code"), 40500);
    EXPECT_EQ(s.AuditEvents(++events).back(), c.audit);
  }
  // back() is the failing call made as "admin". The operator id goes out empty, not as the text
  // from the header.
  EXPECT_EQ(s.stack.backend().Requests<pb::AddOrganizationUsersRequest>(Rel("AddOrganizationUsers")).back().update_by(), "");
  EXPECT_EQ(s.stack.backend().Requests<pb::DeleteOrganizationUsersRequest>(Rel("DeleteOrganizationUsers")).back().delete_by(),
            "");
  EXPECT_EQ(s.stack.backend().Requests<pb::MoveOrganizationUsersRequest>(Rel("MoveOrganizationUsers")).back().update_by(), "");
}

TEST_F(Membership, FlagSwitchesWriteTheOppositeOfWhatTheyRead) {
  struct Case {
    const char* route;
    const char* answer_key;
    // The optional separates a message that was not sent from one that carries false; a plain bool
    // would let a missing message pass as an unset.
    std::function<std::optional<bool>(const pb::UpdateUserOrganizationRequest&)> sent;  // this flag's message
    std::function<bool(const pb::UpdateUserOrganizationRequest&)> other_sent;
    std::string event, set_message;  // "P" stands for 设置, 取消 or 设置/取消
  } cases[] = {
      {"set-or-unset-user-primary-organization", "primary",
       [](const auto& r) { return r.has_update_primary() ? std::optional(r.update_primary().is_primary()) : std::nullopt; },
       [](const auto& r) { return r.has_update_leader(); }, "用户主组织", "ann主组织o2"},
      {"set-or-unset-organization-leader", "is_leader",
       [](const auto& r) { return r.has_update_leader() ? std::optional(r.update_leader().is_leader()) : std::nullopt; },
       [](const auto& r) { return r.has_update_primary(); }, "组织负责人", "组织o2负责人ann"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    // Needed because the previous case ends with UpdateUserOrganization answering Down; without it
    // the second case would fail at its first switch.
    SetUp();  // the services as staged, memberships afresh
    // Empties the map in place. Assigning a new map to orgs_of would leave the handlers reading
    // the old one.
    orgs_of->clear();
    Member("1", "o1", true, true);  // the other organization's flags must not count
    Member("1", "o2", false, false);
    const std::string body = R"({"user_id":"1","organization_id":"o2"})";
    auto update = [&] { return s.stack.backend().Requests<pb::UpdateUserOrganizationRequest>(Rel("UpdateUserOrganization")); };
    // Baselines for this case. The counts below are relative to them, so calls recorded earlier,
    // by the case before, do not matter.
    const size_t updates = update().size(), events = s.stack.backend().Calls(kAudit).size();

    // The first pass reads false for o2 and sends true, which the staged handler stores in
    // orgs_of. The second pass reads that true and sends false.
    for (bool expected : {true, false}) {  // two calls restore the flag
      auto a = Call(c.route, body);
      ASSERT_EQ(a.at("code"), 200) << a;
      EXPECT_EQ(a.at("data"), boost::json::value({{c.answer_key, expected}}));
      const auto sent = update().back();
      EXPECT_EQ(sent.user_id(), "1");
      EXPECT_EQ(sent.organization_id(), "o2");
      // Compares an optional with a bool, so it also fails when this flag's message is absent.
      EXPECT_EQ(c.sent(sent), expected);
      EXPECT_FALSE(c.other_sent(sent));
      EXPECT_EQ(sent.update_by(), "7");
      const std::string p = expected ? "设置" : "取消";
      // Each successful switch makes one update and one audit event, so the growth in updates
      // gives the number of events to expect: events + 1 in the first pass, events + 2 in the
      // second.
      EXPECT_EQ(s.AuditEvents(events + update().size() - updates).back(), Event(p + c.event, p + c.set_message));
    }

    // No membership counts as not set: the service is asked to set it and decides.
    auto a = Call(c.route, R"({"user_id":"2","organization_id":"o2"})", {{"X-Wuvo-User-Id", "x7"}});
    // User 2 has no memberships, so the read succeeds with an empty list. The staged update finds
    // nothing to change and answers OK, hence the positive answer.
    EXPECT_EQ(a.at("data"), boost::json::value({{c.answer_key, true}}));
    EXPECT_EQ(c.sent(update().back()), true);
    EXPECT_EQ(update().back().update_by(), "");
    // The third event of this case, after the two switches; its text is not compared.
    s.AuditEvents(events + 3);

    // The relation read fails: nothing is written and the event says it could have been either.
    s.stack.backend().On<pb::GetUserOrganizationsRequest, pb::GetUserOrganizationsResponse>(
        Rel("GetUserOrganizations"), [](const auto&, auto&) { return Down(); });
    EXPECT_EQ(Call(c.route, body).at("code"), 40500);
    // The three updates are the two switches and the one for user 2; the failed read added none.
    EXPECT_EQ(update().size(), updates + 3);
    EXPECT_EQ(s.AuditEvents(events + 4).back(), Event("设置/取消" + c.event, "设置/取消" + c.set_message));

    // The write fails: the answer is the failure, with the same event.
    SetUp();
    // Has to follow SetUp, which registers the working update handler and would otherwise replace
    // this one. SetUp also brings back the read that was made to fail above, so that the request
    // gets as far as the write.
    s.stack.backend().On<pb::UpdateUserOrganizationRequest, Empty>(Rel("UpdateUserOrganization"),
                                                                   [](const auto&, auto&) { return Down(); });
    EXPECT_EQ(Call(c.route, body).at("code"), 40500);
    // Fifth event of the case: two switches, user 2, the failed read and now the failed write.
    EXPECT_EQ(s.AuditEvents(events + 5).back(), Event("设置/取消" + c.event, "设置/取消" + c.set_message));
    EXPECT_EQ(Call(c.route, R"({"user_id":"1"})"), "bad request");
  }
}

TEST_F(Membership, AUsersOrganizationsWithNamePaths) {
  // The order of these three calls is the order expected in the answer.
  Member("1", "team", true, false);
  Member("1", "broken", false, true);
  Member("1", "root", false, false);
  auto& b = s.stack.backend();
  // root > dept > team; "broken" cannot be read.
  b.On<org::GetOrganizationByIdRequest, org::GetOrganizationByIdResponse>(kGetOrg, [](const auto& req, auto& resp) {
    // Fails for one organization only, to show that its entry stays in the list with its flags and
    // a null path, and that the others are unaffected.
    if (req.id() == "broken") return Down();
    auto* o = resp.mutable_organization();
    o->set_id(req.id());
    // The path runs from the root down and includes the organization itself.
    if (req.id() == "team")
      for (auto id : {"root", "dept", "team"}) o->add_organization_path(id);
    if (req.id() == "root") o->add_organization_path("root");
    return grpc::Status::OK;
  });
  b.On<org::BatchGetOrganizationByOrganizationIdsRequest, org::BatchGetOrganizationByOrganizationIdsResponse>(
      kBatchOrgs, [](const auto& req, auto& resp) {
        // names.at throws for an id outside this map, so the test relies on "broken" never being
        // asked for by name.
        const std::map<std::string, std::string> names{{"root", "Acme"}, {"dept", "Engineering"}, {"team", "Web"}};
        for (const auto& id : req.organization_ids()) (*resp.mutable_organizations())[id].set_name(names.at(id));
        return grpc::Status::OK;
      });
  // The path ids of team, which are root, dept and team, turn into Acme, Engineering and Web.
  // Flags that are false are left out of the answer, so root shows neither of them.
  EXPECT_EQ(Call("get-user-organizations", R"({"user_id":"1"})"), Json(R"({"code":200,"message":"succeed","data":{
    "relation_organizations":[
      {"organization_id":"team","organization_name_path":["Acme","Engineering","Web"],"is_primary":true},
      {"organization_id":"broken","organization_name_path":null,"is_leader":true},
      {"organization_id":"root","organization_name_path":["Acme"]}]}})"));
  EXPECT_EQ(s.stack.backend().Requests<pb::GetUserOrganizationsRequest>(Rel("GetUserOrganizations")).back().user_id(), "1");

  // With no memberships, data is an empty object without the relation_organizations key.
  EXPECT_EQ(Call("get-user-organizations", R"({"user_id":"2"})"), Json(R"({"code":200,"message":"succeed","data":{}})"));
  EXPECT_EQ(Call("get-user-organizations", "{}"), "bad request");
  b.On<pb::GetUserOrganizationsRequest, pb::GetUserOrganizationsResponse>(Rel("GetUserOrganizations"),
                                                                          [](const auto&, auto&) { return Down(); });
  EXPECT_EQ(Call("get-user-organizations", R"({"user_id":"1"})").at("code"), 40500);
}

TEST_F(Membership, AnOrganizationsMembersPagedAndCompleted) {
  auto& b = s.stack.backend();
  // Members 1 (ann), 9 (vanished) and 2 (ben), of 42 in all.
  b.On<pb::GetOrganizationUsersRequest, pb::GetOrganizationUsersResponse>(Rel("GetOrganizationUsers"), [](const auto&, auto& resp) {
    // Each tuple is user id, primary, leader. The first element spells out std::tuple because the
    // type of the bare braces after it is taken from there.
    for (auto [id, primary, leader] : {std::tuple{"1", true, true}, {"9", false, true}, {"2", false, false}}) {
      auto* u = resp.add_org_users();
      u->set_user_id(id);
      u->set_is_primary(primary);
      u->set_is_leader(leader);
    }
    // Differs from the three members sent, which shows that the answer passes on the service's
    // total and does not count the page.
    resp.set_total(42);
    return grpc::Status::OK;
  });
  // A lambda, so that each use reads the requests recorded up to that moment.
  auto requests = [&] { return b.Requests<pb::GetOrganizationUsersRequest>(Rel("GetOrganizationUsers")); };

  auto a = Call("get-organization-users", R"({"organization_id":"o1","only_leader":true})");
  ASSERT_EQ(a.at("code"), 200) << a;
  const auto& members = a.at("data").at("relation_users").as_array();
  ASSERT_EQ(members.size(), 3u);  // only_leader restricts nothing
  EXPECT_EQ(members[0].at("user").at("name"), "ann");
  EXPECT_EQ(members[0].at("is_primary"), true);
  EXPECT_EQ(members[0].at("is_leader"), true);
  // A member whose user cannot be found keeps its place and its flags; the user is reduced to the
  // id and zeroed numbers.
  EXPECT_EQ(members[1], Json(R"({"user":{"id":"9","birthday":0,"status":0,"employ_status":0},"is_leader":true})"));
  EXPECT_EQ(members[2].at("user").at("name"), "ben");
  EXPECT_FALSE(members[2].as_object().contains("is_primary"));
  EXPECT_EQ(a.at("data").at("total"), 42);
  EXPECT_EQ(requests().back().organization_id(), "o1");
  EXPECT_FALSE(requests().back().direct());
  // With no paging in the body, the service is asked for the first 20 members.
  EXPECT_EQ(requests().back().paging_config().offset(), 0u);
  EXPECT_EQ(requests().back().paging_config().limit(), 20u);

  Call("get-organization-users", R"({"organization_id":"o1","direct":true,"paging":{"page_number":3,"page_size":5}})");
  EXPECT_TRUE(requests().back().direct());
  // Pages are counted from 1: page 3 of size 5 starts at (3 - 1) * 5 = 10.
  EXPECT_EQ(requests().back().paging_config().offset(), 10u);
  EXPECT_EQ(requests().back().paging_config().limit(), 5u);

  // This page number is 2^64 - 1, so (page_number - 1) * page_size does not fit in 64 bits. The
  // request must be refused, not sent with a wrapped offset.
  EXPECT_EQ(Call("get-organization-users",
                 R"({"organization_id":"o1","paging":{"page_number":18446744073709551615,"page_size":2}})")
                .at("code"),
            30001);
  // Only the two earlier requests were recorded, so the oversized page stopped before the relation
  // service.
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(Call("get-organization-users", R"({"paging":{}})"), "bad request");

  // The users cannot be read at all: no members, the service's total still.
  b.On<pb::BatchGetUsersRequest, pb::BatchGetUsersResponse>(kBatchGetUsers, [](const auto&, auto&) { return Down(); });
  EXPECT_EQ(Call("get-organization-users", R"({"organization_id":"o1"})"),
            Json(R"({"code":200,"message":"succeed","data":{"total":42}})"));

  b.On<pb::GetOrganizationUsersRequest, pb::GetOrganizationUsersResponse>(Rel("GetOrganizationUsers"),
                                                                          [](const auto&, auto&) { return Down(); });
  // A failed membership read fails the whole request, unlike a failed user read, which only costs
  // the answer its members.
  EXPECT_EQ(Call("get-organization-users", R"({"organization_id":"o1"})").at("code"), 40500);
}

}  // namespace
}  // namespace ubff
