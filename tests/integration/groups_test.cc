// The group routes over HTTP against a staged group service.
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include <boost/json/serialize.hpp>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "groups/rule.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/group.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"
#include "qix/svc/user/user_group_rel.pb.h"
#include "support/proto_text.h"
#include "support/rule_json.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::user;
namespace al = qix::svc::audit_log;
using testsupport::FakeBackend;
using testsupport::FromText;
using testsupport::Json;
using testsupport::NestedAnd;
using testsupport::TextOf;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Posts JSON to the group routes and compares up to three results: the envelope answered, the
// protobuf request the group service received, and the audit events left behind. The shared stack
// stages users, login data and audits, and each test adds the group calls it needs, sometimes
// replacing a handler midway. Whole messages are compared in text form, so an extra field fails as
// surely as a missing one. Calls and events add up over a test, hence the running totals and the
// sorted comparisons.
constexpr const char* kCreateGroup = "/qix.svc.user.GroupService/CreateGroup";
constexpr const char* kUpdateGroup = "/qix.svc.user.GroupService/UpdateGroup";
constexpr const char* kBatchUpdateGroups = "/qix.svc.user.GroupService/BatchUpdateGroups";
constexpr const char* kGetGroup = "/qix.svc.user.GroupService/GetGroup";
constexpr const char* kDeleteGroup = "/qix.svc.user.GroupService/DeleteGroup";
constexpr const char* kGroupsByCondition = "/qix.svc.user.GroupService/GetGroupsByCondition";
constexpr const char* kRuleIndexes = "/qix.svc.user.GroupService/GetDynamicGroupRuleIndexes";
constexpr const char* kCreateGroupUsers = "/qix.svc.user.UserGroupRelationService/CreateGroupUsers";
constexpr const char* kDeleteGroupUsers = "/qix.svc.user.UserGroupRelationService/DeleteGroupUsers";
constexpr const char* kUserGroups = "/qix.svc.user.UserGroupRelationService/GetUserGroups";
constexpr const char* kGroupUsers = "/qix.svc.user.UserGroupRelationService/GetGroupUsersByCondition";
constexpr const char* kBatchGetUsers = "/qix.svc.user.UserService/BatchGetUsers";
constexpr const char* kBatchLogins = "/qix.svc.audit_log.AuditLogService/BatchGetRecentLoginInfos";
constexpr const char* kBatchApps = "/qix.svc.audit_log.AuditLogService/BatchGetRecentLoginApps";
constexpr const char* kAudit = "/qix.svc.audit_log.AuditLogService/CreateAuditLog";

// Users 1..3 exist (user 2 without a name); every user last logged in from 10.0.0.<id>.
struct Stack {
  // The members are declared at the end of the struct but are built before this body runs, so the
  // backend is there to be staged.
  Stack() {
    auto& b = stack.backend();
    b.On<al::CreateAuditLogRequest, google::protobuf::Empty>(kAudit, [](const auto&, auto&) { return grpc::Status::OK; });
    b.On<pb::BatchGetUsersRequest, pb::BatchGetUsersResponse>(kBatchGetUsers, [](const auto& req, auto& resp) {
      for (const auto& id : req.ids()) {
        auto* r = resp.add_results();
        // An unknown id gets an error in its own result while the call as a whole succeeds, so the
        // answer keeps one result for each id, in the order asked.
        if (id != "1" && id != "2" && id != "3") {
          r->mutable_error()->set_code(pb::ErrUserNotFound);
          continue;
        }
        r->mutable_user()->set_id(id);
        if (id != "2") r->mutable_user()->set_name("u" + id);
      }
      return grpc::Status::OK;
    });
    b.On<al::BatchGetRecentLoginInfosRequest, al::BatchGetRecentLoginInfosResponse>(kBatchLogins, [](const auto& req, auto& resp) {
      // Login data is given for whatever ids are asked, known or not.
      for (const auto& id : req.oper_ids()) (*resp.mutable_login_infos())[id].set_ip("10.0.0." + id);
      return grpc::Status::OK;
    });
    b.On<al::BatchGetRecentLoginAppsRequest, al::BatchGetRecentLoginAppsResponse>(kBatchApps, [](const auto&, auto&) {
      return grpc::Status::OK;
    });
  }

  // The envelope answered, or "bad request" for a binding failure.
  boost::json::value Call(const std::string& path, const std::string& body, Headers headers = {}) {
    // The headers come in by value, so these two are added to a copy and the caller's list stays
    // as it was.
    headers.emplace_back("X-Wuvo-Req-From", "BS-AdminPlatform");
    headers.emplace_back("Content-Type", "application/json");
    auto a = client.Request("POST", "/v2/user/group/" + path, headers, body);
    // This and "bad request" are plain JSON strings: they never equal an envelope, and at("code")
    // on them throws, so a test cannot pass on them by accident.
    if (!a) return "no answer";
    if (a->status == 400) return "bad request";
    return Json(a->body);
  }

  // Every audit event so far, after waiting for `count` of them: (event, message) in order.
  std::vector<std::pair<std::string, std::string>> AuditEvents(size_t count) {
    // Waits for at least this many events but returns all that are recorded, so comparing the
    // whole list also catches a surplus one that has arrived.
    EXPECT_TRUE(stack.backend().WaitForCalls(kAudit, count));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : stack.backend().Requests<al::CreateAuditLogRequest>(kAudit))
      out.emplace_back(r.audit_log().event(), r.audit_log().message());
    return out;
  }

  // CreateGroup echoes the group with id "g1".
  void StageCreate() {
    stack.backend().On<pb::CreateGroupRequest, pb::CreateGroupResponse>(kCreateGroup, [](const auto& req, auto& resp) {
      *resp.mutable_group() = req.group();
      resp.mutable_group()->set_id("g1");
      return grpc::Status::OK;
    });
  }

  testsupport::TestStack stack;
  // Needs the stack's port, so it has to be declared after it.
  testsupport::HttpClient client{stack.port()};
};

using Events = std::vector<std::pair<std::string, std::string>>;

// Events of different requests may be sent in either order.
Events Sorted(Events e) {
  std::sort(e.begin(), e.end());
  return e;
}

// Routes with nothing to return answer data as null, not as an empty object.
const boost::json::value kSucceed = Json(R"({"code":200,"message":"succeed","data":null})");

TEST(Groups, CreateGroupTakesTheOperatorAsCreatorAndSendsTheRule) {
  Stack s;
  s.StageCreate();
  // A create_by in the body goes before the header: "42" is sent although the header says 7. The
  // chosen value must be a decimal number, a minus sign allowed, or it is sent empty. There is no
  // second try: "abc" in the body does not fall back to the header's 7.
  struct Case {
    const char* create_by;  // in the request's group; nullptr: absent
    const char* header;     // X-Wuvo-User-Id; nullptr: absent
    const char* sent;
  } cases[] = {
      {nullptr, "7", "7"}, {nullptr, "admin", ""}, {nullptr, nullptr, ""}, {"42", "7", "42"}, {"abc", "7", ""}, {"-3", "7", "-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.create_by ? c.create_by : "-") + "/" + (c.header ? c.header : "-"));
    Headers h;
    if (c.header) h.emplace_back("X-Wuvo-User-Id", c.header);
    // Starts with its own comma, as it is put in behind the rule, and is empty if the row has no
    // creator.
    const std::string by = c.create_by ? std::string(R"(,"create_by":")") + c.create_by + "\"" : "";
    auto a = s.Call("create-group", R"({"group":{"name":"ops","group_type":1,"rule":{"not":{"compare":{"key":"city"}}})" + by + "}}", h);
    EXPECT_EQ(a.at("code"), 200);
    // Calls of earlier rows stay recorded, so the last one is this row's.
    const auto sent = s.stack.backend().Requests<pb::CreateGroupRequest>(kCreateGroup).back();
    EXPECT_EQ(sent.group().create_by(), c.sent);
    EXPECT_EQ(sent.group().group_type(), pb::Dynamic);
    EXPECT_FALSE(sent.group().has_create_time());
    // In JSON "not" holds the inner node directly, while the message wraps it in ast_node.
    EXPECT_EQ(TextOf(sent.group().rule()), TextOf(FromText<pb::AstNode>(R"(not { ast_node { compare { key: "city" } } })")));
  }
  // The answer is the created group, its rule converted back; group_type is always written.
  s.stack.backend().On<pb::CreateGroupRequest, pb::CreateGroupResponse>(kCreateGroup, [](const auto&, auto& resp) {
    *resp.mutable_group() = FromText<pb::Group>(R"(id: "g1" name: "ops" create_time { seconds: 100 } create_by: "7"
        rule { and { } })");
    return grpc::Status::OK;
  });
  // An "and" without children is converted back to an empty rule object, and the timestamp becomes
  // its bare seconds.
  EXPECT_EQ(s.Call("create-group", R"({"group":{"name":"ops"}})"),
            Json(R"({"code":200,"message":"succeed","data":{"group":{"id":"g1","name":"ops","group_type":0,"rule":{},)"
                 R"("create_time":100,"create_by":"7"}}})"));
  // Without a rule in the body the field stays unset and is not sent as an empty rule.
  EXPECT_EQ(s.stack.backend().Requests<pb::CreateGroupRequest>(kCreateGroup).back().group().has_rule(), false);
  // Seven by now: six table rows and the one above. Refused requests must leave this number as it
  // is.
  const size_t created = s.stack.backend().Calls(kCreateGroup).size();
  // A group needs its name; a rule deeper than the limit is refused before the service is asked.
  EXPECT_EQ(s.Call("create-group", R"({"group":{}})"), "bad request");
  EXPECT_EQ(s.Call("create-group", R"({})"), "bad request");
  // One level past the limit is refused with a code in the envelope, unlike the binding failures
  // above. Exactly the limit is accepted further down, so both sides of the boundary are covered.
  EXPECT_EQ(s.Call("create-group", R"({"group":{"name":"deep","rule":)" + NestedAnd(groups::kMaxRuleDepth + 1) + "}}").at("code"),
            30001);
  EXPECT_EQ(s.stack.backend().Calls(kCreateGroup).size(), created);
  EXPECT_EQ(s.Call("create-group", R"({"group":{"name":"deep","rule":)" + NestedAnd(groups::kMaxRuleDepth) + "}}").at("code"), 200);
  EXPECT_EQ(s.stack.backend().Calls(kCreateGroup).size(), created + 1);

  // The refused group is audited too; binding failures are not.
  Events want(created, {"创建用户组", "新建ops"});
  // One event for the rule that was too deep and one for the rule at the limit, both under the
  // name "deep". With the seven before them that makes nine.
  want.insert(want.end(), 2, {"创建用户组", "新建deep"});
  EXPECT_EQ(Sorted(s.AuditEvents(created + 2)), Sorted(want));
}

TEST(Groups, DeleteGetAndRuleIndexes) {
  Stack s;
  auto& b = s.stack.backend();
  b.On<pb::DeleteGroupRequest, pb::DeleteGroupResponse>(kDeleteGroup, [](const auto& req, auto& resp) {
    // Fails for one id only, so success and refusal can be tested through the same handler.
    if (req.id() == "missing") return FakeBackend::Error(pb::ErrGroupNotFound, 40404, "group not found");
    resp.mutable_group()->set_id(req.id());
    resp.mutable_group()->set_name("ops");
    return grpc::Status::OK;
  });
  EXPECT_EQ(s.Call("delete-group", R"({"id":"g1"})", {{"X-Wuvo-User-Id", "9"}}),
            Json(R"({"code":200,"message":"succeed","data":{"group":{"id":"g1","name":"ops","group_type":0}}})"));
  EXPECT_EQ(b.Requests<pb::DeleteGroupRequest>(kDeleteGroup).back().delete_by(), "9");
  EXPECT_EQ(s.Call("delete-group", R"({"id":"missing"})", {{"X-Wuvo-User-Id", "x9"}}),
            Json(R"({"code":40404,"message":"group not found","data":null})"));
  // An operator that is not a decimal number does not stop the request; it goes out without a
  // delete_by.
  EXPECT_EQ(b.Requests<pb::DeleteGroupRequest>(kDeleteGroup).back().delete_by(), "");
  EXPECT_EQ(s.Call("delete-group", "{}"), "bad request");
  // The failed deletion is audited by its id just like the successful one, and the body without an
  // id left no event.
  EXPECT_EQ(Sorted(s.AuditEvents(2)), Sorted({{"删除用户组", "删除g1"}, {"删除用户组", "删除missing"}}));

  b.On<pb::GetGroupRequest, pb::GetGroupResponse>(kGetGroup, [](const auto& req, auto& resp) {
    // Succeeds without setting a group, the case in which the route answers an empty data object
    // and not an error.
    if (req.id() == "none") return grpc::Status::OK;
    *resp.mutable_group() = FromText<pb::Group>(R"(id: "g2" name: "dyn" display_name: "Dynamic" group_type: Dynamic
        is_disabled: true update_time { seconds: 5 } update_by: "3" rule { compare { key: "city" value { string_value: "x" } } })");
    return grpc::Status::OK;
  });
  EXPECT_EQ(s.Call("get-group-by-id", R"({"id":"g2"})"),
            Json(R"({"code":200,"message":"succeed","data":{"group":{"id":"g2","name":"dyn","display_name":"Dynamic",)"
                 R"("group_type":1,"rule":{"compare":{"key":"city","value":{"string_value":"x"}}},"is_disabled":true,)"
                 R"("update_time":5,"update_by":"3"}}})"));
  // The request can name a group in more than one way, so the test checks which one was set.
  EXPECT_EQ(b.Requests<pb::GetGroupRequest>(kGetGroup).back().req_case(), pb::GetGroupRequest::kId);
  EXPECT_EQ(s.Call("get-group-by-id", R"({"id":"none"})"), Json(R"({"code":200,"message":"succeed","data":{}})"));

  b.On<pb::GetDynamicGroupRuleIndexesRequest, pb::GetDynamicGroupRuleIndexesResponse>(kRuleIndexes, [](const auto&, auto& resp) {
    *resp.add_rule_indexes() = FromText<pb::RuleIndex>(R"(database: "user" table: "user" column: "name" column_type: "text")");
    *resp.add_rule_indexes() = FromText<pb::RuleIndex>(R"(database: "user" table: "user" column: "status" column_type: "int")");
    *resp.add_rule_indexes() = FromText<pb::RuleIndex>(R"(database: "user" table: "user" column: "name" column_type: "varchar")");
    return grpc::Status::OK;
  });
  // The list becomes an object keyed by database, table and column. "user.user.name" comes twice,
  // and the later entry replaces the earlier: "text" first, "varchar" in the answer. An empty body
  // is accepted here.
  EXPECT_EQ(s.Call("get-dynamic-group-rule-indexes", ""),
            Json(R"({"code":200,"message":"succeed","data":{"rule_indexes":{"user.user.name":"varchar","user.user.status":"int"}}})"));
}

TEST(Groups, GetGroupsByConditionFiltersAndPages) {
  Stack s;
  auto& b = s.stack.backend();
  b.On<pb::GetGroupsByConditionRequest, pb::GetGroupsByConditionResponse>(kGroupsByCondition, [](const auto&, auto& resp) {
    // Staged out of alphabetical order, so an answer that sorted the groups would fail. The total
    // of 12 with two groups shows that it is passed on and not counted.
    resp.add_groups()->set_id("b");
    resp.add_groups()->set_id("a");
    resp.set_total(12);
    return grpc::Status::OK;
  });
  EXPECT_EQ(s.Call("get-groups-by-condition", "{}"),
            Json(R"({"code":200,"message":"succeed","data":{"groups":[{"id":"b","group_type":0},{"id":"a","group_type":0}],"total":12}})"));
  auto sent = b.Requests<pb::GetGroupsByConditionRequest>(kGroupsByCondition).back();
  // Without a filter and paging, an empty filter is still sent, with limit 20. The offset of 0
  // does not appear in the text form.
  EXPECT_EQ(TextOf(sent), TextOf(FromText<pb::GetGroupsByConditionRequest>("filter { } paging_config { limit: 20 }")));

  EXPECT_EQ(s.Call("get-groups-by-condition",
                   R"({"filter":{"id":"g1","name_fuzzily":"op","display_name_fuzzily":"Op","group_types":[1,0],"is_disabled":false,)"
                   R"("ds_id":"d","ds_name_fuzzily":"ld","create_by":"42"},"paging":{"page_number":3,"page_size":10}})")
                .at("code"),
            200);
  // Page 3 of size 10 becomes offset (3 - 1) * 10 = 20. The single id goes into the list of ids,
  // and the types 1 and 0 become Dynamic and Static in the order given.
  sent = b.Requests<pb::GetGroupsByConditionRequest>(kGroupsByCondition).back();
  EXPECT_EQ(TextOf(sent), TextOf(FromText<pb::GetGroupsByConditionRequest>(
                           R"(filter { ids: "g1" name_fuzzily: "op" display_name_fuzzily: "Op" group_types: [Dynamic, Static]
                              is_disabled { } ds_id: "d" ds_name_fuzzily: "ld" create_by: "42" }
                              paging_config { offset: 20 limit: 10 })")));
  // A filter that was not given stays unset. That differs from is_disabled above: its false is
  // sent as a present but empty message, so it asks for enabled groups instead of not filtering.
  EXPECT_FALSE(sent.filter().has_is_not_editable());

  // A creator that is no decimal id has made nothing; a page past 64 bits is refused. Neither asks.
  const size_t asked = b.Calls(kGroupsByCondition).size();
  // The data is an empty object, without a groups list or a total.
  EXPECT_EQ(s.Call("get-groups-by-condition", R"({"filter":{"create_by":"abc"}})"), Json(R"({"code":200,"message":"succeed","data":{}})"));
  // The offset would be 18446744073709551614 * 2, which does not fit into 64 bits.
  EXPECT_EQ(s.Call("get-groups-by-condition", R"({"paging":{"page_number":18446744073709551615,"page_size":2}})").at("code"), 30001);
  EXPECT_EQ(b.Calls(kGroupsByCondition).size(), asked);
}

TEST(Groups, UpdateGroupSendsOnlyTheChangesInItsMask) {
  Stack s;
  auto& b = s.stack.backend();
  b.On<pb::UpdateGroupRequest, pb::UpdateGroupResponse>(kUpdateGroup, [](const auto& req, auto& resp) {
    // Only this id fails, so the table rows below all succeed.
    if (req.id() == "locked") return FakeBackend::Error(pb::ErrGroupCannotBeUpdated, 40052, "group cannot be updated");
    resp.mutable_group()->set_id(req.id());
    return grpc::Status::OK;
  });
  // A field present in the updates enters the mask even if it is empty, which is how a value is
  // cleared: an empty display_name is in the mask but not visible in the group. An empty or null
  // rule counts as no change, while {"and":[]} is a rule and is sent. With nothing to change, the
  // call is still made with an empty mask.
  struct Case {
    const char* updates;
    std::set<std::string> paths;
    const char* group;  // the filled service group
  } cases[] = {
      {R"({"display_name":""})", {"display_name"}, ""},
      {"{}", {}, ""},
      {R"({"rule":{}})", {}, ""},
      {R"({"rule":null,"ds_name":"ldap"})", {"ds_name"}, R"(ds_name: "ldap")"},
      {R"({"display_name":"Ops","description":"d","rule":{"and":[]},"ds_name":""})",
       {"display_name", "description", "rule", "ds_name"}, R"(display_name: "Ops" description: "d" rule { and { } })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updates);
    EXPECT_EQ(s.Call("update-group", std::string(R"({"id":"g1","updates":)") + c.updates + "}", {{"X-Wuvo-User-Id", "5"}}),
              Json(R"({"code":200,"message":"succeed","data":{"group":{"id":"g1","group_type":0}}})"));
    const auto sent = b.Requests<pb::UpdateGroupRequest>(kUpdateGroup).back();
    // Compared as sets, so the order of the paths in the mask does not matter.
    EXPECT_EQ(std::set<std::string>(sent.field_mask().paths().begin(), sent.field_mask().paths().end()), c.paths);
    EXPECT_EQ(TextOf(sent.update_group()), TextOf(FromText<pb::Group>(c.group)));
    EXPECT_EQ(sent.id(), "g1");
    EXPECT_EQ(sent.update_by(), "5");
  }
  EXPECT_EQ(s.Call("update-group", R"({"id":"locked","updates":{}})").at("code"), 40052);
  // The "not" adds one level around a rule that is itself at the limit, so the whole is one too
  // deep.
  EXPECT_EQ(s.Call("update-group", R"({"id":"g1","updates":{"rule":{"not":)" + NestedAnd(groups::kMaxRuleDepth) + "}}}").at("code"),
            30001);
  // Five table rows and the rule that was too deep, all for g1. The locked group adds the seventh
  // event.
  Events want(std::size(cases) + 1, {"修改用户组信息", "修改g1"});
  want.emplace_back("修改用户组信息", "修改locked");
  EXPECT_EQ(Sorted(s.AuditEvents(std::size(cases) + 2)), Sorted(want));
}

TEST(Groups, DisableOrActiveGroups) {
  Stack s;
  auto& b = s.stack.backend();
  b.On<pb::BatchUpdateGroupsRequest, pb::BatchUpdateGroupsResponse>(kBatchUpdateGroups, [](const auto&, auto&) { return grpc::Status::OK; });
  EXPECT_EQ(s.Call("disable-or-active-groups", R"({"ids":["a","b"],"is_disabled":true})", {{"X-Wuvo-User-Id", "4"}}), kSucceed);
  // Each id becomes its own item with its own mask, in the order given, and the operator is named
  // once for the whole batch.
  EXPECT_EQ(TextOf(b.Requests<pb::BatchUpdateGroupsRequest>(kBatchUpdateGroups).back()),
            TextOf(FromText<pb::BatchUpdateGroupsRequest>(
                R"(items { id: "a" update_group { is_disabled: true } field_mask { paths: "is_disabled" } }
                   items { id: "b" update_group { is_disabled: true } field_mask { paths: "is_disabled" } } update_by: "4")")));
  EXPECT_EQ(s.Call("disable-or-active-groups", R"({"ids":["a","b"],"is_disabled":false})"), kSucceed);
  // A false does not show in the text form, so update_group looks empty. The mask is what tells
  // the service to set it. No header was sent, so update_by is missing too.
  EXPECT_EQ(TextOf(b.Requests<pb::BatchUpdateGroupsRequest>(kBatchUpdateGroups).back()),
            TextOf(FromText<pb::BatchUpdateGroupsRequest>(R"(items { id: "a" update_group { } field_mask { paths: "is_disabled" } }
                                                      items { id: "b" update_group { } field_mask { paths: "is_disabled" } })")));
  // A missing flag is refused and not read as false, which would have enabled the group.
  EXPECT_EQ(s.Call("disable-or-active-groups", R"({"ids":["a"]})"), "bad request");
  // The flag chooses the event name and the verb, and the ids are joined by commas.
  EXPECT_EQ(Sorted(s.AuditEvents(2)), Sorted({{"禁用用户组", "禁用用户组a,b"}, {"启用用户组", "启用用户组a,b"}}));
}

TEST(Groups, MembershipChangesAuditTheNamesFound) {
  Stack s;
  auto& b = s.stack.backend();
  b.On<pb::CreateGroupUsersRequest, google::protobuf::Empty>(kCreateGroupUsers, [](const auto&, auto&) { return grpc::Status::OK; });
  b.On<pb::DeleteGroupUsersRequest, google::protobuf::Empty>(kDeleteGroupUsers, [](const auto& req, auto&) {
    if (req.group_id() == "gone") return FakeBackend::Error(pb::ErrGroupNotFound, 40404, "group not found");
    return grpc::Status::OK;
  });
  // 404 is no known user, yet it is passed on to the group service unchanged. Only the audit text
  // leaves it out.
  EXPECT_EQ(s.Call("add-users-to-group", R"({"group_id":"g1","user_ids":["1","404","2"]})", {{"X-Wuvo-User-Id", "8"}}), kSucceed);
  EXPECT_EQ(TextOf(b.Requests<pb::CreateGroupUsersRequest>(kCreateGroupUsers).back()),
            TextOf(FromText<pb::CreateGroupUsersRequest>(R"(group_id: "g1" user_ids: ["1", "404", "2"] create_by: "8")")));
  auto events = s.AuditEvents(1);
  EXPECT_EQ(events[0].first, "添加用户到用户组");
  // User 404 does not exist; user 2 has no name and shows as its id. The order is not fixed.
  EXPECT_TRUE(events[0].second == "添加用户[u1,2]到用户组g1" || events[0].second == "添加用户[2,u1]到用户组g1") << events[0].second;

  EXPECT_EQ(s.Call("remove-users-from-group", R"({"group_id":"g1","user_ids":["3"]})", {{"X-Wuvo-User-Id", "8"}}), kSucceed);
  EXPECT_EQ(TextOf(b.Requests<pb::DeleteGroupUsersRequest>(kDeleteGroupUsers).back()),
            TextOf(FromText<pb::DeleteGroupUsersRequest>(R"(group_id: "g1" user_ids: "3" delete_by: "8")")));
  // The service's refusal reaches the client, and the attempt is still audited. No name was found
  // for user 404, so the brackets in its message stay empty.
  EXPECT_EQ(s.Call("remove-users-from-group", R"({"group_id":"gone","user_ids":["404"]})"),
            Json(R"({"code":40404,"message":"group not found","data":null})"));
  EXPECT_EQ(s.Call("remove-users-from-group", R"({"group_id":"g1"})"), "bad request");
  events = s.AuditEvents(3);
  // The body without user_ids failed binding and added no event.
  ASSERT_EQ(events.size(), 3u);
  // The first event was waited for before these two requests were made, so only the last two can
  // change places.
  EXPECT_EQ(Sorted({events[1], events[2]}),
            Sorted({{"从用户组移除用户", "从用户组g1移除用户[u3]"}, {"从用户组移除用户", "从用户组gone移除用户[]"}}));
}

TEST(Groups, GetGroupUsersByConditionAnswersFullUsersInLookupOrder) {
  Stack s;
  auto& b = s.stack.backend();
  b.On<pb::GetGroupUsersByConditionRequest, pb::GetGroupUsersByConditionResponse>(kGroupUsers, [](const auto& req, auto& resp) {
    if (req.group_id() == "gone") return FakeBackend::Error(pb::ErrGroupNotFound, 40404, "group not found");
    // 404 is unknown to the user lookup, so it drops out of the answer while the others keep this
    // order. The total stays at the service's 7.
    for (const char* id : {"3", "404", "1"}) resp.add_user_ids(id);
    resp.set_total(7);
    return grpc::Status::OK;
  });
  EXPECT_EQ(s.Call("get-group-users-by-condition",
                   R"({"group_id":"g1","filter":{"name_fuzzily":"u","statuses":[1],"create_by":"5"},)"
                   R"("paging":{"page_number":2,"page_size":3}})"),
            Json(R"({"code":200,"message":"succeed","data":{"users":[)"
                 R"({"id":"3","name":"u3","birthday":0,"status":0,"employ_status":0,"extension":{},"login_info":{"last_login_ip":"10.0.0.3"}},)"
                 R"({"id":"1","name":"u1","birthday":0,"status":0,"employ_status":0,"extension":{},"login_info":{"last_login_ip":"10.0.0.1"}}],)"
                 R"("total":7}})"));
  // Page 2 of size 3 becomes offset 3, and status 1 becomes Disabled. The filter's create_by is
  // not part of the request sent.
  EXPECT_EQ(TextOf(b.Requests<pb::GetGroupUsersByConditionRequest>(kGroupUsers).back()),
            TextOf(FromText<pb::GetGroupUsersByConditionRequest>(
                R"(group_id: "g1" filter { name_fuzzily: "u" statuses: [Disabled] } paging_config { offset: 3 limit: 3 })")));
  // All three ids are looked up in one call, in the order the group service gave them.
  EXPECT_EQ(TextOf(b.Requests<pb::BatchGetUsersRequest>(kBatchGetUsers).back()),
            TextOf(FromText<pb::BatchGetUsersRequest>(R"(ids: ["3", "404", "1"])")));

  EXPECT_EQ(s.Call("get-group-users-by-condition", R"({"group_id":"gone"})").at("code"), 40404);
  const size_t asked = b.Calls(kGroupUsers).size();
  // The offset would be 3 * 9223372036854775807, more than 64 bits hold. No group_id is given
  // either, and that alone is not refused.
  EXPECT_EQ(s.Call("get-group-users-by-condition", R"({"paging":{"page_number":4,"page_size":9223372036854775807}})").at("code"), 30001);
  EXPECT_EQ(b.Calls(kGroupUsers).size(), asked);
  b.On<pb::BatchGetUsersRequest, pb::BatchGetUsersResponse>(kBatchGetUsers, [](const auto&, auto&) {
    return FakeBackend::Error(pb::ErrServerInternalError, 500, "down");
  });
  // An error for one user only drops that user, but a lookup that fails as a whole fails the
  // request with its code.
  EXPECT_EQ(s.Call("get-group-users-by-condition", "{}").at("code"), 500);
}

TEST(Groups, GetUserGroupsNamesTheGroupsItCanRead) {
  Stack s;
  auto& b = s.stack.backend();
  b.On<pb::GetUserGroupsRequest, pb::GetUserGroupsResponse>(kUserGroups, [](const auto&, auto& resp) {
    for (const char* id : {"g1", "g2"}) resp.add_group_ids(id);
    resp.set_total(2);
    return grpc::Status::OK;
  });
  b.On<pb::GetGroupRequest, pb::GetGroupResponse>(kGetGroup, [](const auto& req, auto& resp) {
    // One of the two groups cannot be read, which must not spoil the answer for the other.
    if (req.id() == "g2") return FakeBackend::Error(pb::ErrGroupNotFound, 40404, "group not found");
    *resp.mutable_group() = FromText<pb::Group>(R"(id: "g1" name: "ops" display_name: "Operations" group_type: Dynamic)");
    return grpc::Status::OK;
  });
  // The name shown is the display name "Operations", not "ops". The unreadable g2 keeps its place
  // with its id and type 0 but no name, and the total remains 2.
  EXPECT_EQ(s.Call("get-user-groups", R"({"user_id":"1","paging":{"page_size":5}})"),
            Json(R"({"code":200,"message":"succeed","data":{"relation_groups":[{"group_id":"g1","group_name":"Operations","group_type":1},)"
                 R"({"group_id":"g2","group_type":0}],"total":2}})"));
  // A page size without a page number means the first page, so only the limit shows in the text
  // form.
  EXPECT_EQ(TextOf(b.Requests<pb::GetUserGroupsRequest>(kUserGroups).back()),
            TextOf(FromText<pb::GetUserGroupsRequest>(R"(user_id: "1" paging_config { limit: 5 })")));
  // Unlike the group_id of the route that lists a group's users, the user_id is required here.
  EXPECT_EQ(s.Call("get-user-groups", "{}"), "bad request");
}

}  // namespace
}  // namespace ubff
