// Device bindings over HTTP against a staged relation service: which identity each route names
// the user by, the checks that run before any call, and the audit texts.
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include <boost/json/parse.hpp>

#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/user/common.pb.h"
#include "qix/svc/user/user_sn_rel.grpc.pb.h"
#include "qix/svc/user/user_sn_rel.pb.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::user;
using testsupport::FakeBackend;
using Event = std::pair<std::string, std::string>;

// Each test posts JSON to the relation routes over HTTP, while the backend behind the stack
// answers the gRPC calls from handlers staged by method path. The checks then read both ends: the
// envelope that came back and the requests the backend recorded. Recorded calls add up over a
// test, so call counts are compared as running totals. The fixture also keeps a running audit
// count, so where audits are checked, each audited post needs its own NextAudit before the
// following one.
constexpr const char* kList = "/qix.svc.user.UserSnRelationService/ListUserSnRelations";
constexpr const char* kAdd = "/qix.svc.user.UserSnRelationService/AddUserSnRelation";
constexpr const char* kRemove = "/qix.svc.user.UserSnRelationService/RemoveUserSnRelation";
constexpr const char* kAudit = "/qix.svc.audit_log.AuditLogService/CreateAuditLog";

boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

struct Devices : ::testing::Test {
  testsupport::TestStack stack;
  // Has to stay below the stack: members are built in declaration order, and this initializer asks
  // the stack for its port.
  testsupport::HttpClient client{stack.port()};
  // How many audits are expected so far. NextAudit raises it before it waits.
  size_t audits = 0;

  // The list call is not staged here, because each listing test brings its own answers.
  void SetUp() override {
    auto& b = stack.backend();
    b.On<qix::svc::audit_log::CreateAuditLogRequest, google::protobuf::Empty>(kAudit, [](const auto&, auto&) { return grpc::Status::OK; });
    b.On<pb::AddUserSnRelationRequest, google::protobuf::Empty>(kAdd, [](const auto&, auto&) { return grpc::Status::OK; });
    b.On<pb::RemoveUserSnRelationRequest, google::protobuf::Empty>(kRemove, [](const auto&, auto&) { return grpc::Status::OK; });
  }
  // As device client software sends it: no token, the user named in the body.
  boost::json::value Post(const std::string& path, const std::string& body, int* status = nullptr) {
    auto a = client.Request("POST", "/v2/user/user_sn_relation" + path,
                            {{"Content-Type", "application/json"}, {"X-Wuvo-Req-From", "CS"}}, body);
    // A missing answer and a status other than 200 both become JSON null. Calling at("code") on
    // that throws, so the test fails instead of comparing nothing. The status is written only if
    // there was an answer, so callers set it to 0 first.
    if (!a) return nullptr;
    if (status) *status = a->status;
    return a->status == 200 ? Json(a->body) : boost::json::value(nullptr);
  }
  // Waits for one audit more than last time, since the audit need not be in yet when the HTTP
  // answer is. The count must then match exactly: with three expected and four recorded it returns
  // an empty pair, which fails the caller's comparison.
  Event NextAudit() {
    EXPECT_TRUE(stack.backend().WaitForCalls(kAudit, ++audits));
    auto events = stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(kAudit);
    if (events.size() != audits) return {};
    return {events.back().audit_log().event(), events.back().audit_log().message()};
  }
};

TEST_F(Devices, ListingAsksByNameFirstAndConvertsTheAnswer) {
  stack.backend().On<pb::ListUserSnRelationsRequest, pb::ListUserSnRelationsResponse>(
      kList, [](const pb::ListUserSnRelationsRequest&, pb::ListUserSnRelationsResponse& resp) {
        auto* r = resp.add_user_sn_relations();
        r->set_user_id("u1");
        r->set_username("alice");
        r->mutable_device_id()->set_dev_sn("D1");
        r->mutable_device_id()->set_sn("S1");
        r->set_os_name("linux");
        (*r->mutable_extends())["rack"] = "3";
        r->mutable_create_time()->set_seconds(1700000000);
        // One relation but a total of 7 shows that the total is the service's figure and not the
        // length of the list.
        resp.set_total(7);
        return grpc::Status::OK;
      });
  auto got = Post("/list-user-sn-relations", R"({"user_id":"u1","username":"alice","paging":{"page_number":2,"page_size":5}})");
  EXPECT_EQ(got.at("code"), 200);
  EXPECT_EQ(got.at("data"), Json(R"({"relations":[{"user_id":"u1","username":"alice","dev_sn":"D1","sn":"S1",)"
                                 R"("os_name":"linux","extends":{"rack":"3"},"create_time":1700000000}],"total":7})"));
  // With the id alone and no paging, the request falls back to the id and to the default page.
  Post("/list-user-sn-relations", R"({"user_id":"u1"})");
  auto sent = stack.backend().Requests<pb::ListUserSnRelationsRequest>(kList);
  ASSERT_EQ(sent.size(), 2u);
  // Both were given and the name won. Page 2 of size 5 becomes offset (2 - 1) * 5 = 5 with limit
  // 5.
  EXPECT_EQ(sent[0].kind_case(), pb::ListUserSnRelationsRequest::kUsername);
  EXPECT_EQ(sent[0].username(), "alice");
  EXPECT_EQ(sent[0].paging_config().offset(), 5u);
  EXPECT_EQ(sent[0].paging_config().limit(), 5u);
  EXPECT_EQ(sent[1].kind_case(), pb::ListUserSnRelationsRequest::kUserId);
  EXPECT_EQ(sent[1].paging_config().offset(), 0u);
  EXPECT_EQ(sent[1].paging_config().limit(), 20u);
}

TEST_F(Devices, ListingAnUnknownUserIsEmptyAndOtherErrorsPassOn) {
  stack.backend().On<pb::ListUserSnRelationsRequest, pb::ListUserSnRelationsResponse>(
      kList, [](const pb::ListUserSnRelationsRequest& req, auto&) {
        if (req.username() == "ghost") return FakeBackend::Error(pb::ErrUserNotFound, 10001, "user not found");
        return FakeBackend::Error(33, 30001, "broken");
      });
  EXPECT_EQ(Post("/list-user-sn-relations", R"({"username":"ghost"})"),
            Json(R"({"code":200,"message":"succeed","data":{"relations":null,"total":0}})"));
  EXPECT_EQ(Post("/list-user-sn-relations", R"({"username":"bob"})").at("code"), 30001);
  // No user named, or a page past 64 bits: refused without a call.
  EXPECT_EQ(Post("/list-user-sn-relations", R"({"paging":{"page_number":1}})").at("code"), 10009);
  EXPECT_EQ(Post("/list-user-sn-relations", R"({"username":"bob","paging":{"page_number":18446744073709551615,"page_size":2}})")
                .at("code"),
            30001);
  // The two calls are those for ghost and the first bob. This count is needed because the
  // overflowing page answers 30001, the very code the staged error gives, so the code alone would
  // not show that no call was made.
  EXPECT_EQ(stack.backend().Calls(kList).size(), 2u);
}

TEST_F(Devices, AddChecksBeforeAnyCallAndAuditsEveryAttempt) {
  // The message is username, verb, dev_sn, a space and sn, with absent parts left empty, hence the
  // trailing spaces. A row lacking both user and device answers 10009, so the user is checked
  // before the device. A null relation counts as an empty one, while an absent relation fails
  // binding.
  struct Case {
    const char* body;
    int code;  // 0: refused by binding
    const char* message;
  } cases[] = {
      {R"({"relation":{"username":"alice","dev_sn":"D1","sn":"S1"}})", 200, "alice绑定设备D1 S1"},
      {R"({"relation":{"username":"alice","dev_sn":"D1"}})", 200, "alice绑定设备D1 "},
      {R"({"relation":{"user_id":"u1","dev_sn":"D1"}})", 200, "绑定设备D1 "},
      {R"({"relation":{"username":"alice","sn":"S1"}})", 10010, "alice绑定设备 S1"},
      {R"({"relation":{"dev_sn":"D1"}})", 10009, "绑定设备D1 "},
      {R"({"relation":{}})", 10009, "绑定设备 "},
      {R"({"relation":null})", 10009, "绑定设备 "},
      {R"({})", 0, nullptr},
  };
  size_t calls = 0;
  for (const auto& c : cases) {
    int status = 0;
    auto got = Post("/add-user-sn-relation", c.body, &status);
    if (c.code == 0) {
      EXPECT_EQ(status, 400) << c.body;
      continue;
    }
    EXPECT_EQ(got.at("code"), c.code) << c.body;
    // Only accepted rows raise the total, so the check below also proves that a refused row sent
    // nothing.
    if (c.code == 200) ++calls;
    EXPECT_EQ(stack.backend().Calls(kAdd).size(), calls) << c.body;
    EXPECT_EQ(NextAudit(), Event("绑定终端设备", c.message)) << c.body;
  }

  // The whole relation is sent, serials in device_id, a time of 0 as no timestamp.
  Post("/add-user-sn-relation", R"({"relation":{"username":"alice","dev_sn":"D2","sn":"S2","device_type":"pc",)"
                                R"("extends":{"a":"b"},"update_time":5,"create_by":"9"}})");
  // The eighth audit: seven table rows were audited before it. A ninth from the unbound body would
  // make NextAudit return an empty pair.
  EXPECT_EQ(NextAudit(), Event("绑定终端设备", "alice绑定设备D2 S2"));  // and none for the unbound request
  auto sent = stack.backend().Requests<pb::AddUserSnRelationRequest>(kAdd).back().user_sn_relation();
  EXPECT_EQ(sent.device_id().dev_sn(), "D2");
  EXPECT_EQ(sent.device_id().sn(), "S2");
  EXPECT_EQ(sent.device_type(), "pc");
  EXPECT_EQ(sent.extends().at("a"), "b");
  EXPECT_FALSE(sent.has_create_time());
  EXPECT_EQ(sent.update_time().seconds(), 5);
  EXPECT_EQ(sent.create_by(), "9");
}

TEST_F(Devices, RemoveNamesTheUserByIdFirst) {
  // The audit text uses the username even where the service is given the id, and stays without a
  // name if only the id was sent.
  struct Case {
    const char* body;
    int code;
    const char* message;
  } cases[] = {
      {R"({"user_id":"u1","username":"alice","dev_sn":"D1"})", 200, "alice解绑设备D1"},
      {R"({"user_id":"u1","dev_sn":"D1"})", 200, "解绑设备D1"},
      {R"({"username":"alice","dev_sn":"D1"})", 200, "alice解绑设备D1"},
      {R"({"username":"alice"})", 10010, "alice解绑设备"},
      {R"({"dev_sn":"D1"})", 10009, "解绑设备D1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Post("/remove-user-sn-relation", c.body).at("code"), c.code) << c.body;
    EXPECT_EQ(NextAudit(), Event("解绑终端设备", c.message)) << c.body;
  }
  auto sent = stack.backend().Requests<pb::RemoveUserSnRelationRequest>(kRemove);
  // The two refused rows sent nothing, so index 2 is the row with the username alone.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].kind_case(), pb::RemoveUserSnRelationRequest::kUserId);
  EXPECT_EQ(sent[0].user_id(), "u1");
  EXPECT_EQ(sent[0].device_id().dev_sn(), "D1");
  EXPECT_EQ(sent[0].device_id().sn(), "");
  EXPECT_EQ(sent[0].delete_by(), "");
  EXPECT_EQ(sent[2].kind_case(), pb::RemoveUserSnRelationRequest::kUsername);

  // A failed removal is answered with the service's error and still audited.
  stack.backend().On<pb::RemoveUserSnRelationRequest, google::protobuf::Empty>(
      kRemove, [](const auto&, auto&) { return FakeBackend::Error(33, 30001, "not bound"); });
  // Staging the path again replaced the handler from SetUp, so this removal fails.
  EXPECT_EQ(Post("/remove-user-sn-relation", R"({"username":"alice","dev_sn":"D9"})").at("code"), 30001);
  EXPECT_EQ(NextAudit(), Event("解绑终端设备", "alice解绑设备D9"));
}

}  // namespace
}  // namespace ubff
