// Data sources over HTTP against a staged data-source service: who is recorded as creator and
// deleter, paging, the conversions and the audit texts.
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/datasource/datasource.grpc.pb.h"
#include "qix/svc/datasource/datasource.pb.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::datasource;
using testsupport::FakeBackend;
using Headers = std::vector<std::pair<std::string, std::string>>;
using Event = std::pair<std::string, std::string>;

constexpr const char* kCreate = "/qix.svc.datasource.DatasourceService/CreateDatasource";
// Two routes end in this one method, by id and by outer id; they differ in the identifier set in
// the request.
constexpr const char* kGet = "/qix.svc.datasource.DatasourceService/GetDatasource";
constexpr const char* kList = "/qix.svc.datasource.DatasourceService/GetDatasources";
constexpr const char* kDelete = "/qix.svc.datasource.DatasourceService/DeleteDatasource";
constexpr const char* kAudit = "/qix.svc.audit_log.AuditLogService/CreateAuditLog";

boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

struct Datasources : ::testing::Test {
  testsupport::TestStack stack;
  testsupport::HttpClient client{stack.port()};
  // How many audit events the test has consumed so far. A request that is audited needs its own
  // NextAudit, or later checks look at the wrong event.
  size_t audits = 0;

  // Staged here is what several steps share; the listing and reading tests stage their own
  // handlers, as their answers differ.
  void SetUp() override {
    auto& b = stack.backend();
    b.On<qix::svc::audit_log::CreateAuditLogRequest, google::protobuf::Empty>(kAudit, [](const auto&, auto&) { return grpc::Status::OK; });
    // The request is echoed with an id and a creation time added, so one answer shows the
    // conversion in both directions.
    b.On<pb::CreateDatasourceRequest, pb::CreateDatasourceResponse>(kCreate, [](const auto& req, auto& resp) {
      *resp.mutable_datasource() = req.datasource();
      resp.mutable_datasource()->set_id("ds-1");
      resp.mutable_datasource()->mutable_create_time()->set_seconds(1700000000);
      return grpc::Status::OK;
    });
    b.On<pb::DeleteDatasourceRequest, pb::DeleteDatasourceResponse>(kDelete, [](const auto& req, auto& resp) {
      // One data source exists, ds-1; deleting another fails, and that answer carries no name.
      if (req.id() != "ds-1") return FakeBackend::Error(40, 30001, "data source not found");
      resp.mutable_datasource()->set_id("ds-1");
      resp.mutable_datasource()->set_name("LDAP");
      return grpc::Status::OK;
    });
  }
  // An answer's envelope; null with `status` set for an answer that is not JSON.
  boost::json::value Post(const std::string& path, const std::string& body, Headers headers = {}, int* status = nullptr) {
    // The headers were taken by value, so adding the common ones leaves the caller's list alone.
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("X-Wuvo-Req-From", "BS-AdminPlatform");
    auto a = client.Request("POST", "/v2/user/datasource" + path, headers, body);
    // Without an answer the caller's status is left untouched.
    if (!a) return nullptr;
    if (status) *status = a->status;
    return a->status == 200 ? Json(a->body) : boost::json::value(nullptr);
  }
  Event NextAudit() {
    // The count goes up first, then the wait lasts until that many audit calls have come in, so an
    // event sent after the HTTP answer is still caught.
    EXPECT_TRUE(stack.backend().WaitForCalls(kAudit, ++audits));
    auto events = stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(kAudit);
    // Too few or too many events give an empty pair, which fails the caller's comparison; a
    // surplus event is noticed this way too.
    if (events.size() != audits) return {};
    return {events.back().audit_log().event(), events.back().audit_log().message()};
  }
};

TEST_F(Datasources, CreateRecordsOnlyADecimalCreator) {
  // A create_by in the body wins over the header, even when it is unusable: header 12 with body
  // "abc" records nobody instead of falling back to 12. Whichever is taken must be decimal, or the
  // creator is sent empty.
  struct Case {
    const char* header;  // X-Wuvo-User-Id, nullptr for none
    const char* create_by;  // in the body, nullptr for none
    const char* sent;
  } cases[] = {
      {"12", nullptr, "12"}, {"12", "abc", ""}, {"12", "7", "7"}, {"abc", nullptr, ""}, {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    boost::json::object ds{{"outer_id", "ldap"}, {"name", "LDAP"}, {"ds_type", 1}};
    // The member is added just when the case has one, since a missing create_by lets the header
    // count.
    if (c.create_by) ds["create_by"] = c.create_by;
    Headers h;
    if (c.header) h.emplace_back("X-Wuvo-User-Id", c.header);
    auto got = Post("/create-datasource", boost::json::serialize(boost::json::object{{"datasource", ds}}), h);
    EXPECT_EQ(got.at("code"), 200);
    EXPECT_EQ(stack.backend().Requests<pb::CreateDatasourceRequest>(kCreate).back().datasource().create_by(), c.sent)
        << (c.header ? c.header : "-") << " " << (c.create_by ? c.create_by : "-");
    EXPECT_EQ(NextAudit(), Event("创建数据源", "新建LDAP"));
  }
  // The created data source comes back converted: times of 0 and false flags are left out.
  auto got = Post("/create-datasource", R"({"datasource":{"outer_id":"o","name":"N","ds_type":2,"is_primary":true}})");
  EXPECT_EQ(got.at("data"), Json(R"({"datasource":{"id":"ds-1","outer_id":"o","name":"N","ds_type":2,"is_primary":true,)"
                                 R"("create_time":1700000000}})"));
  auto sent = stack.backend().Requests<pb::CreateDatasourceRequest>(kCreate).back().datasource();
  EXPECT_EQ(sent.ds_type(), pb::OrgSingle);
  // A time missing from the body stays unset in the request instead of being sent as 0.
  EXPECT_FALSE(sent.has_last_sync_time());
  // Consumes the event of this sixth creation, which also checks that exactly one was sent for it.
  NextAudit();

  // Missing required members are refused by binding, without a call or an event.
  int status = 0;
  // The outer_id is missing here, and in the next body the whole data source.
  Post("/create-datasource", R"({"datasource":{"name":"N","ds_type":0}})", {}, &status);
  EXPECT_EQ(status, 400);
  Post("/create-datasource", R"({})", {}, &status);
  EXPECT_EQ(status, 400);
  // Five creations from the table and the one after it; neither refused body reached the service.
  EXPECT_EQ(stack.backend().Calls(kCreate).size(), 6u);
}

TEST_F(Datasources, DeleteIsAuditedByNameOrRequestedId) {
  auto got = Post("/delete-datasource", R"({"id":"ds-1"})", {{"X-Wuvo-User-Id", "12"}});
  EXPECT_EQ(got.at("code"), 200);
  EXPECT_EQ(got.at("data").at("datasource").at("name"), "LDAP");
  // On success the text uses the name from the service's answer, as the request holds just the id.
  EXPECT_EQ(NextAudit(), Event("删除数据源", "删除LDAP"));
  got = Post("/delete-datasource", R"({"id":"ds-9"})", {{"X-Wuvo-User-Id", "admin"}});
  EXPECT_EQ(got.at("code"), 30001);
  // A failed deletion is audited as well, and with no name to go by the text falls back to the
  // requested id.
  EXPECT_EQ(NextAudit(), Event("删除数据源", "删除ds-9"));
  auto sent = stack.backend().Requests<pb::DeleteDatasourceRequest>(kDelete);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].delete_by(), "12");
  // The deleter follows the same rule as the creator: "admin" is not decimal, so it is sent empty
  // while the deletion still goes ahead.
  EXPECT_EQ(sent[1].delete_by(), "");
}

TEST_F(Datasources, ListingNeedsPaging) {
  stack.backend().On<pb::GetDatasourcesRequest, pb::GetDatasourcesResponse>(kList, [](const auto&, auto& resp) {
    resp.add_datasources()->set_name("B");
    resp.add_datasources()->set_name("A");
    resp.set_total(9);
    return grpc::Status::OK;
  });
  // An empty or null paging gives the defaults, offset 0 and limit 20. Page 2 of 5 starts at (2 -
  // 1) * 5 = 5.
  struct Case {
    const char* body;
    uint64_t offset, limit;
  } cases[] = {
      {R"({"paging":{}})", 0, 20},
      {R"({"paging":null})", 0, 20},
      {R"({"paging":{"page_number":2,"page_size":5}})", 5, 5},
  };
  for (const auto& c : cases) {
    auto got = Post("/get-datasources", c.body);
    EXPECT_EQ(got.at("data"), Json(R"({"datasources":[{"name":"B"},{"name":"A"}],"total":9})")) << c.body;
    auto sent = stack.backend().Requests<pb::GetDatasourcesRequest>(kList).back();
    EXPECT_EQ(sent.paging_config().offset(), c.offset) << c.body;
    EXPECT_EQ(sent.paging_config().limit(), c.limit) << c.body;
  }
  int status = 0;
  // Leaving paging out altogether is refused, unlike a null, which counts as given.
  Post("/get-datasources", "{}", {}, &status);
  EXPECT_EQ(status, 400);
  // The page number is the largest 64-bit value, so (page_number - 1) * 3 does not fit in 64 bits.
  // The request is refused rather than sent with a wrapped offset.
  EXPECT_EQ(Post("/get-datasources", R"({"paging":{"page_number":18446744073709551615,"page_size":3}})").at("code"), 30001);
  // Just the three table cases reached the service; both refusals came before a call.
  EXPECT_EQ(stack.backend().Calls(kList).size(), 3u);
}

TEST_F(Datasources, ReadsByOneIdentifier) {
  stack.backend().On<pb::GetDatasourceRequest, pb::GetDatasourceResponse>(kGet, [](const pb::GetDatasourceRequest& req, auto& resp) {
    auto* ds = resp.mutable_datasource();
    ds->set_id("ds-1");
    ds->set_outer_id("ldap");
    // Reading by id sets a sync time that is present but 0, which the answer must leave out; by
    // outer id it is 42 and must appear.
    ds->mutable_last_sync_time()->set_seconds(req.has_id() ? 0 : 42);
    return grpc::Status::OK;
  });
  auto by_id = Post("/get-datasource-by-id", R"({"id":"ds-1"})");
  EXPECT_EQ(by_id.at("data"), Json(R"({"datasource":{"id":"ds-1","outer_id":"ldap"}})"));
  auto by_outer = Post("/get-datasource-by-outer-id", R"({"outer_id":"ldap"})");
  EXPECT_EQ(by_outer.at("data").at("datasource").at("last_sync_time"), 42);
  auto sent = stack.backend().Requests<pb::GetDatasourceRequest>(kGet);
  ASSERT_EQ(sent.size(), 2u);
  // The identifier is a oneof, so its case shows which one the route filled in.
  EXPECT_EQ(sent[0].req_case(), pb::GetDatasourceRequest::kId);
  EXPECT_EQ(sent[1].req_case(), pb::GetDatasourceRequest::kOuterId);
  EXPECT_EQ(sent[1].outer_id(), "ldap");
}

}  // namespace
}  // namespace ubff
