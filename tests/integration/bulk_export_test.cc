// Exports end to end against staged backends: the route's record and answer, the task's reading
// page by page, the workbook read back with openpyxl (titles, enum names, date-times, "<nil>",
// "(0)", joined ids and codes, a text too long for its cell cut), the record's outcome on every
// failure, and no local file left.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "app/task_pool.h"
#include "base/log.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/file/file.pb.h"
#include "qix/svc/file/task_record.grpc.pb.h"
#include "qix/svc/file/task_record.pb.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/org/organization.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"
#include "qix/svc/user/user_org_rel.pb.h"
#include "support/eventually.h"
#include "support/gate.h"
#include "support/openpyxl.h"
#include "support/scoped_work_dir.h"
#include "support/staged_file_services.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace fpb = qix::svc::file;
namespace upb = qix::svc::user;
namespace opb = qix::svc::org;
namespace apb = qix::svc::audit_log;
using testsupport::FakeBackend;
using testsupport::kCreateAuditLog;
using testsupport::kCreateTaskRecord;
using testsupport::kUpdateTaskRecord;
using namespace std::chrono_literals;
namespace json = boost::json;

// Full gRPC method names, each used twice over: to install a handler on the fake backend and to
// look up the calls it received. Both lookups go by this text, so one constant serves the two.
constexpr const char* kListUsers = "/qix.svc.user.UserService/GetUsersByCondition";
constexpr const char* kBatchGetUsers = "/qix.svc.user.UserService/BatchGetUsers";
constexpr const char* kUserOrgs = "/qix.svc.user.UserOrganizationRelationService/GetUserOrganizations";
constexpr const char* kBatchGetOrgs = "/qix.svc.org.OrganizationService/BatchGetOrganizationByOrganizationIds";
constexpr const char* kListOrgs = "/qix.svc.org.OrganizationService/ListOrganizationByFilter";
constexpr const char* kGetLogs = "/qix.svc.audit_log.AuditLogService/GetAuditLogs";

// Local workbooks the exports left in the working directory.
std::vector<std::string> LeftoverWorkbooks() {
  // Looks only at the top level of the current directory and goes by the "export-" prefix, the
  // same one the upload name has in "export-user-<digits>.xls". If exports were named otherwise,
  // the check in TearDown would pass without seeing them.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::current_path()))
    if (e.path().filename().string().starts_with("export-")) out.push_back(e.path().filename().string());
  return out;
}

// Whole seconds since the epoch, nanoseconds left at 0. The sheets show such a time in UTC:
// At(1700000000) reads "2023-11-14 22:13:20".
google::protobuf::Timestamp At(int64_t seconds) {
  google::protobuf::Timestamp t;
  t.set_seconds(seconds);
  return t;
}

// The staged backends: the directory and the audit log's listing, beside the file and task-record
// services.
struct Backends : testsupport::StagedFileServices {
  // Handlers read these fields under mu, on the backend's threads. A test fills them in a block of
  // its own so that the lock is released before Run; held any longer, it would block the very
  // handlers the export waits for.
  std::vector<upb::User> users;
  // Read with operator[], so a user without an entry simply belongs to no organization and the
  // lookup still succeeds.
  std::map<std::string, std::vector<std::string>> user_orgs;  // user id -> organization ids
  // Serves both the paged listing and the lookup by ids, so the organization export and the code
  // column of the user export draw on the same data.
  std::vector<opb::Organization> orgs;
  std::vector<apb::AuditLog> logs;
  // Set above the number of logs, it makes the backend promise rows that it never delivers.
  int64_t log_total = -1;  // the total the audit log reports; -1: the number of logs
};

// Holds one service with its fake backend, an HTTP client and the staged data. A test fills `b`,
// calls Run to export and wait for the record's update, and passes that update to Sheet for the
// rows. Handlers can be replaced with backend().On before the export starts.
class ExportTest : public ::testing::Test {
 protected:
  // Starts with the default configuration; a test that needs another calls Start again with a
  // tweak.
  void SetUp() override { Start(); }

  // Can be called again within a test: the new stack has a fresh backend with no calls counted,
  // and Stage installs the handlers anew. The data in `b` is kept.
  void Start(const std::function<void(config::Config&)>& tweak = {}) {
    // The client belongs to the old stack's port, so it goes before that stack does.
    client.reset();
    stack = std::make_unique<testsupport::TestStack>(tweak);
    client = std::make_unique<testsupport::HttpClient>(stack->port());
    Stage();
  }

  // Runs after each test body while the fixture's members still exist, so work_dir is still in
  // place. Every test in the class thereby checks that its exports, failed ones included, removed
  // their local workbooks.
  void TearDown() override { EXPECT_EQ(LeftoverWorkbooks(), std::vector<std::string>{}); }

  FakeBackend& backend() { return stack->backend(); }

  // Declared before the stack, hence destroyed after it: the directory stays until the service
  // that writes into it has stopped.
  testsupport::ScopedWorkDir work_dir;  // where the exports keep their local workbooks

  // The envelope of an export answer.
  json::value Export(const std::string& body) {
    // A request that got no answer gives a JSON null, on which a caller's at("code") throws and so
    // fails the test.
    auto a = client->Request("POST", "/v2/user/import_export/export",
                             {{"Content-Type", "application/json"}, {"X-Wuvo-Req-From", "BS-AdminPlatform"}}, body);
    return a ? json::parse(a->body) : json::value(nullptr);
  }

  // Exports and waits for the task to finish its record: the record's update.
  fpb::UpdateTaskRecordResultRequest Run(const std::string& body) {
    // The request goes in as a callback, so RunTask decides when it is sent. The envelope itself
    // is of no use here: success or failure of the export is read from the record's update.
    return testsupport::StagedFileServices::RunTask(backend(), [&] { return Export(body); });
  }

  // The workbook of a finished export, read back: its one sheet.
  json::value Sheet(const fpb::UpdateTaskRecordResultRequest& done) {
    // Checked first so that a failed export reports its error text. The test goes on after it, and
    // files.at then throws for a URI that was never uploaded.
    EXPECT_EQ(done.status(), fpb::Succeed) << done.error_msg();
    // Uploads are stored by handlers on other threads, hence the lock around reading files.
    std::lock_guard lock(b->mu);
    auto book = testsupport::ReadWorkbook(b->files.at(done.file_uri())).as_array();
    EXPECT_EQ(book.size(), 1u);
    return book.at(0);
  }

  std::unique_ptr<testsupport::TestStack> stack;
  // Declared after the stack, so it is destroyed before the service it talks to.
  std::unique_ptr<testsupport::HttpClient> client;
  // Shared, since every staged handler holds a copy. As the last member it is destroyed first,
  // while the stack is still up, and the handlers' copies keep the data alive until the backend
  // drops them.
  std::shared_ptr<Backends> b = std::make_shared<Backends>();

 private:
  void Stage() {
    auto& f = backend();
    // Shadows the member on purpose: the lambdas below then capture the shared pointer by value
    // and not the fixture's `this`.
    auto b = this->b;
    testsupport::StagedFileServices::Stage(f, b);
    f.On<upb::GetUsersByConditionRequest, upb::GetUsersByConditionResponse>(kListUsers, [b](const auto& req, auto& resp) {
      std::lock_guard lock(b->mu);
      const auto& p = req.paging_config();
      // Cuts one page out of the list. With 700 users, offset 500 and limit 500 give users 500 to
      // 699; an offset past the end gives an empty page. The total is always that of the whole
      // list.
      for (size_t i = p.offset(); i < b->users.size() && i < p.offset() + p.limit(); ++i) *resp.add_users() = b->users[i];
      resp.set_total(static_cast<int64_t>(b->users.size()));
      return grpc::Status::OK;
    });
    f.On<upb::BatchGetUsersRequest, upb::BatchGetUsersResponse>(kBatchGetUsers, [b](const auto& req, auto& resp) {
      std::lock_guard lock(b->mu);
      // One result per id, in the order asked. An unknown id puts an error into its own result
      // while the call as a whole succeeds, so the export has to look at each result.
      for (const auto& id : req.ids()) {
        auto* r = resp.add_results();
        auto it = std::find_if(b->users.begin(), b->users.end(), [&](const auto& u) { return u.id() == id; });
        if (it == b->users.end()) r->mutable_error()->set_code(upb::ErrUserNotFound);
        else *r->mutable_user() = *it;
      }
      return grpc::Status::OK;
    });
    f.On<upb::GetUserOrganizationsRequest, upb::GetUserOrganizationsResponse>(kUserOrgs, [b](const auto& req, auto& resp) {
      std::lock_guard lock(b->mu);
      for (const auto& id : b->user_orgs[req.user_id()]) resp.add_user_orgs()->set_organization_id(id);
      return grpc::Status::OK;
    });
    // The answer is a map keyed by id: unknown ids are just absent, and the order in which
    // organizations come out is not the order asked.
    f.On<opb::BatchGetOrganizationByOrganizationIdsRequest, opb::BatchGetOrganizationByOrganizationIdsResponse>(
        kBatchGetOrgs, [b](const auto& req, auto& resp) {
          std::lock_guard lock(b->mu);
          for (const auto& id : req.organization_ids())
            for (const auto& o : b->orgs)
              if (o.id() == id) (*resp.mutable_organizations())[id] = o;
          return grpc::Status::OK;
        });
    f.On<opb::ListOrganizationByFilterRequest, opb::ListOrganizationByFilterResponse>(kListOrgs, [b](const auto& req, auto& resp) {
      std::lock_guard lock(b->mu);
      const auto& p = req.paging_config();
      for (size_t i = p.offset(); i < b->orgs.size() && i < p.offset() + p.limit(); ++i) *resp.add_organizations() = b->orgs[i];
      resp.set_total(static_cast<int64_t>(b->orgs.size()));
      return grpc::Status::OK;
    });
    // The handler pages but ignores log type and filter. Tests on filtering therefore look at the
    // requests received, not at the rows.
    f.On<apb::GetAuditLogsRequest, apb::GetAuditLogsResponse>(kGetLogs, [b](const auto& req, auto& resp) {
      std::lock_guard lock(b->mu);
      const auto& p = req.paging_config();
      for (size_t i = p.offset(); i < b->logs.size() && i < p.offset() + p.limit(); ++i) *resp.add_audit_logs() = b->logs[i];
      resp.set_total(b->log_total >= 0 ? b->log_total : static_cast<int64_t>(b->logs.size()));
      return grpc::Status::OK;
    });
  }
};

// The 27 titles in column order. Tests address cells by these positions: index 11 is the street
// address (column L) and index 26 the organization codes, the last one.
const std::vector<std::string> kUserTitles{
    "ID", "用户池ID", "用户名", "邮箱", "手机号", "姓名", "昵称", "性别", "国家", "省份", "城市", "街道地址", "身份证号",
    "头像", "账号状态", "在职状态", "密码更改时间", "用户创建时间", "用户的创建者", "用户来源", "数据源ID", "外部ID",
    "注册浏览器", "机器UID", "机器GID", "扩展信息", "关联的组织code"};

// Gives the titles the form of a parsed sheet row, so that the two can be compared whole.
json::array Titles(const std::vector<std::string>& titles) {
  json::array a;
  for (const auto& t : titles) a.emplace_back(t);
  return a;
}

// One user with its fields filled and one with only id and name, so that each column is seen both
// with a value and without. Different values in neighbouring columns would show two of them
// swapped.
TEST_F(ExportTest, UsersAreWrittenCellByCell) {
  {
    std::lock_guard lock(b->mu);
    upb::User full;
    full.set_id("1");
    full.set_user_pool_id("pool");
    full.set_name("alice");
    full.set_email("a@x.test");
    full.set_phone("13800000000");
    full.set_display_name("Alice A");
    full.set_nick_name("al");
    full.set_gender(upb::Female);
    full.set_country("CN");
    full.set_province("P");
    full.set_city("C");
    full.set_address("Street 1");
    full.set_id_card("110");
    full.set_avatar("http://a/x.png");
    full.set_status(upb::Disabled);
    full.set_employ_status(upb::OutEmploy);
    *full.mutable_pwd_update_time() = At(1700000000);
    *full.mutable_create_time() = At(1600000000);
    full.set_create_by("7");
    auto* ext = full.mutable_ext();
    ext->set_source("LDAP");
    ext->set_ds_id("ds-1");
    ext->add_outer_ids("o1");
    ext->add_outer_ids("o2");
    ext->set_register_browser("Firefox");
    ext->set_machine_uid("alice");
    ext->set_machine_uid_num(1000);
    ext->set_machine_gid("staff");
    ext->set_machine_gid_num(50);
    (*ext->mutable_extends()->mutable_fields())["k"].set_string_value("v");
    upb::User bare;
    bare.set_id("2");
    bare.set_name("bob");
    b->users = {full, bare};
    // Only user 1 gets organizations; user 2 has no entry, and its last cell is expected empty.
    b->user_orgs["1"] = {"g1", "g2"};
    opb::Organization g1, g2;
    g1.set_id("g1");
    g1.set_code("c-1");
    g2.set_id("g2");
    g2.set_code("c-2");
    b->orgs = {g1, g2};
  }
  auto done = Run(R"({"category":"user"})");
  auto sheet = Sheet(done);
  EXPECT_EQ(sheet.at("name"), "用户");
  auto rows = sheet.at("rows").as_array();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], Titles(kUserTitles));
  json::array first = rows[1].as_array();
  // The codes are taken off the row and compared apart, because the organizations come back in a
  // map and may be joined in either order. The 26 cells left have one fixed form.
  std::string codes(first.back().as_string());
  first.pop_back();
  EXPECT_EQ(first, json::parse(R"x(["1","pool","alice","a@x.test","13800000000","Alice A","al","Female","CN","P","C",)x"
                               R"x("Street 1","110","http://a/x.png","Disabled","OutEmploy","2023-11-14 22:13:20",)x"
                               R"x("2020-09-13 12:26:40","7","LDAP","ds-1","o1,o2","Firefox","alice(1000)","staff(50)",)x"
                               R"x("fields { key: \"k\" value { string_value: \"v\" } }"])x"));
  EXPECT_TRUE(codes == "c-1,c-2" || codes == "c-2,c-1") << codes;
  // Nothing set: empty texts (openpyxl reads them as no value), enum names of 0, the epoch,
  // "(0)" and "<nil>".
  EXPECT_EQ(rows[2], json::parse(R"x(["2",null,"bob",null,null,null,null,"Unknown",null,null,null,null,null,null,)x"
                                 R"x("Active","PreEmploy","1970-01-01 00:00:00","1970-01-01 00:00:00",null,null,null,)x"
                                 R"x(null,null,"(0)","(0)","<nil>",null])x"));

  EXPECT_EQ(done.file_uri(), "file/1");
  // The detail keeps the request's filter as JSON; a request without one leaves "{}".
  auto created = backend().Requests<fpb::CreateTaskRecordRequest>(kCreateTaskRecord).back();
  EXPECT_EQ(created.task_type(), "export_user");
  EXPECT_EQ(created.detail(), "{}");
  std::lock_guard lock(b->mu);
  ASSERT_EQ(b->uploads.size(), 1u);
  EXPECT_EQ(b->uploads[0].first.source(), "import_export");
  EXPECT_TRUE(std::regex_match(b->uploads[0].first.filename(), std::regex(R"(export-user-\d+\.xls)"))) << b->uploads[0].first.filename();
}

// The second user shows that cutting one cell does not disturb the row after it.
TEST_F(ExportTest, AFieldLongerThanACellHoldsIsCutAndLoggedAndTheExportSucceeds) {
  std::string address;
  // One character of three bytes in UTF-8, so 40,000 of them make the 120,000 bytes named in the
  // log line. A limit counted in bytes instead of characters would give a different cut.
  for (int i = 0; i < 40000; ++i) address += "路";
  {
    std::lock_guard lock(b->mu);
    upb::User long_address;
    long_address.set_id("1");
    long_address.set_address(address);
    upb::User bare;
    bare.set_id("2");
    b->users = {long_address, bare};
  }
  logging::Flush();  // earlier lines are out before the capture starts
  testing::internal::CaptureStderr();
  auto done = Run(R"({"category":"user"})");
  // Log lines still buffered have to reach stderr before the capture ends, or the search below
  // would miss them.
  logging::Flush();
  const std::string logged = testing::internal::GetCapturedStderr();
  auto rows = Sheet(done).at("rows").as_array();
  ASSERT_EQ(rows.size(), 3u);
  // The text kept is 32767 - 14 = 32753 characters, which at three bytes each is 98,259 bytes, so
  // the cut falls between two characters.
  const std::string cell(rows[1].at(11).as_string());  // 街道地址
  // 32,767 characters, the marker's 14 included.
  EXPECT_EQ(cell, address.substr(0, (32767 - 14) * 3) + "...[truncated]");
  EXPECT_EQ(rows[2].at(0), "2");
  // L2 is the twelfth column in the second row: the first user, below the titles.
  EXPECT_NE(logged.find("export cut cell L2 to 32767 characters, the most a cell holds: its text had 120000 bytes"),
            std::string::npos)
      << logged;
  // Two address characters in a row would mean that the user's own data got into the log.
  EXPECT_EQ(logged.find("路路"), std::string::npos);
}

// 700 users, each with one organization whose code carries the user's number, so a code written
// into the wrong row shows at once.
TEST_F(ExportTest, OrganizationCodesOverlapYetKeepTheirRows) {
  // Lookups running at this moment; `most` keeps the highest number seen.
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  {
    std::lock_guard lock(b->mu);
    for (int i = 0; i < 700; ++i) {
      upb::User u;
      u.set_id(std::to_string(i));
      b->users.push_back(u);
      b->user_orgs[u.id()] = {"g" + u.id()};
      opb::Organization o;
      o.set_id("g" + u.id());
      o.set_code("code-" + u.id());
      b->orgs.push_back(o);
    }
  }
  // Lookups answer in an order of their own; some fail.
  auto b = this->b;
  // Replaces the staged handler. The counters are captured by reference and have to outlive every
  // lookup; Run returns only once the task has finished its record.
  backend().On<upb::GetUserOrganizationsRequest, upb::GetUserOrganizationsResponse>(kUserOrgs, [&, b](const auto& req, auto& resp) {
    const int now = ++in_flight;
    // Raises `most` to `now` without a lock. A failed exchange reloads `seen`, so the loop ends
    // either when the value is stored or when another thread has stored one at least as high.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // A delay of the user's own (deliberate, not a wait for anything): answers overtake each other.
    std::this_thread::sleep_for(std::chrono::microseconds(std::stoi(req.user_id()) % 7 * 300));
    --in_flight;
    // Fails users 42, 142 and so on up to 642, seven in all, spread over both pages.
    if (std::stoi(req.user_id()) % 100 == 42) return FakeBackend::Error(6, 500, "relations down");
    resp.add_user_orgs()->set_organization_id("g" + req.user_id());
    return grpc::Status::OK;
  });
  auto rows = Sheet(Run(R"({"category":"user"})")).at("rows").as_array();
  ASSERT_EQ(rows.size(), 701u);
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::string id(rows[i].at(0).as_string());
    EXPECT_EQ(id, std::to_string(i - 1));
    // A failed lookup leaves its user's cell empty and fails nothing.
    if (std::stoi(id) % 100 == 42) EXPECT_TRUE(rows[i].at(26).is_null()) << id;
    else EXPECT_EQ(rows[i].at(26).as_string(), "code-" + id);
  }
  // More than one at a time shows that lookups do overlap; at most 16 is the bound the export has
  // to keep towards the backend.
  EXPECT_GT(most, 1);
  EXPECT_LE(most, 16);
  // Two pages of the directory, each asked once.
  auto pages = backend().Requests<upb::GetUsersByConditionRequest>(kListUsers);
  // 700 users in pages of 500: offsets 0 and 500. The total tells the export that no third page is
  // needed.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].paging_config().offset(), 500u);
}

// A filter that is present but empty must not be taken for no filter, which would export the whole
// directory.
TEST_F(ExportTest, AUserFilterSelectsItsUsersAndAnEmptyOneNone) {
  {
    std::lock_guard lock(b->mu);
    for (const char* id : {"1", "2", "3"}) {
      upb::User u;
      u.set_id(id);
      b->users.push_back(u);
    }
  }
  // In the second case id 9 is unknown and is left out, while the others keep the order asked: 3,
  // then 1.
  struct Case {
    const char* body;
    const char* detail;
    std::vector<std::string> ids;
  } cases[] = {
      {R"({"category":"user","filter":{"user_filter":{"user_ids":[]}}})", R"({"user_filter":{}})", {}},
      {R"({"category":"user","filter":{"user_filter":{"user_ids":["3","9","1"]}}})", R"({"user_filter":{"user_ids":["3","9","1"]}})", {"3", "1"}},
  };
  for (const auto& c : cases) {
    auto rows = Sheet(Run(c.body)).at("rows").as_array();
    ASSERT_EQ(rows.size(), c.ids.size() + 1) << c.body;
    for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(rows[i + 1].at(0).as_string(), c.ids[i]);
    EXPECT_EQ(backend().Requests<fpb::CreateTaskRecordRequest>(kCreateTaskRecord).back().detail(), c.detail);
  }
  // The one lookup comes from the second case. An empty id list asks the backend nothing, and
  // neither case falls back to the listing.
  EXPECT_EQ(backend().Calls(kBatchGetUsers).size(), 1u);
  EXPECT_EQ(backend().Calls(kListUsers).size(), 0u);
}

// The filled organization is listed before its parent, so the expected rows also show that the
// listing's order is kept. Level and display order are written as numbers, and the bare row has 0
// there, not an empty cell.
TEST_F(ExportTest, OrganizationsAreWrittenCellByCell) {
  {
    std::lock_guard lock(b->mu);
    opb::Organization full;
    full.set_id("g2");
    full.set_code("rd");
    full.set_name("R&D");
    full.set_description("builds");
    full.set_full_name("Corp/R&D");
    full.set_level(2);
    full.add_organization_path("g1");
    full.add_organization_path("g2");
    full.set_display_order(3);
    full.set_pid("g1");
    *full.mutable_create_time() = At(1700000000);
    full.set_create_by("7");
    full.mutable_extension()->set_ds_id("ds-1");
    full.mutable_extension()->set_ds_name("LDAP");
    full.mutable_extension()->set_outer_id("ou=rd");
    (*full.mutable_extension()->mutable_extends_info()->mutable_fields())["n"].set_number_value(1);
    opb::Organization bare;
    bare.set_id("g1");
    b->orgs = {full, bare};
  }
  // Sends a user filter along with the organization category, to show that it has no effect on the
  // rows.
  auto sheet = Sheet(Run(R"({"category":"organization","filter":{"user_filter":{"user_ids":["x"]}}})"));
  EXPECT_EQ(sheet.at("name"), "组织");
  EXPECT_EQ(sheet.at("rows"),
            json::parse(R"x([["ID","code标识","组织名称","描述","组织全名","组织层级","组织层级路径","同一级内组织的显示顺序",)x"
                        R"x("父组织ID","创建时间","创建者","数据源ID","外部ID","扩展信息"],)x"
                        R"x(["g2","rd","R&D","builds","Corp/R&D",2,"g1/g2",3,"g1","2023-11-14 22:13:20","7","ds-1(LDAP)",)x"
                        R"x("ou=rd","fields { key: \"n\" value { number_value: 1 } }"],)x"
                        R"x(["g1",null,null,null,null,0,null,0,null,"1970-01-01 00:00:00",null,"()",null,"<nil>"]])x"));
  // The organization export reads every organization: the user filter is not its own.
  EXPECT_EQ(backend().Calls(kListOrgs).size(), 1u);
}

TEST_F(ExportTest, AuditLogsArePagedWrittenAndFiltered) {
  {
    // 1200 logs take three pages: offsets 0, 500 and 1000, the last one holding 200 rows.
    std::lock_guard lock(b->mu);
    for (int i = 0; i < 1200; ++i) {
      apb::AuditLog l;
      l.set_log_type(apb::AdminLog);
      l.set_oper_id(std::to_string(i));
      b->logs.push_back(l);
    }
    auto& first = b->logs[0];
    first.set_oper_name("admin");
    first.set_event("导出");
    first.set_message("导出用户文件");
    first.set_app_id("app-1");
    first.set_app_name("Portal");
    first.set_ip("10.0.0.1");
    first.set_result(apb::FailedLog);
    *first.mutable_create_time() = At(1700000000);
  }
  // Bounds of 0 count as not given: neither is sent to the audit log, and the record's detail
  // drops both.
  auto sheet = Sheet(Run(R"({"category":"admin_log","filter":{"audit_log_filter":{"start_time":0,"end_time":0}}})"));
  EXPECT_EQ(sheet.at("name"), "管理操作员日志");
  auto rows = sheet.at("rows").as_array();
  ASSERT_EQ(rows.size(), 1201u);
  EXPECT_EQ(rows[0], json::parse(R"(["日志类型","操作者ID","操作者名称","事件","事件描述","应用ID","应用名称","操作者的ip","结果","操作时间"])"));
  EXPECT_EQ(rows[1], json::parse(R"(["AdminLog","0","admin","导出","导出用户文件","app-1","Portal","10.0.0.1","FailedLog","2023-11-14 22:13:20"])"));
  // The last log has only its type and operator set; the result then shows the name of enum value
  // 0 and the time shows the epoch.
  EXPECT_EQ(rows[1200], json::parse(R"(["AdminLog","1199",null,null,null,null,null,null,"SucceedLog","1970-01-01 00:00:00"])"));
  auto asked = backend().Requests<apb::GetAuditLogsRequest>(kGetLogs);
  ASSERT_EQ(asked.size(), 3u);
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].log_type(), apb::AdminLog);
    EXPECT_EQ(asked[i].paging_config().offset(), 500 * i);
    EXPECT_EQ(asked[i].paging_config().limit(), 500u);
    EXPECT_FALSE(asked[i].filter().has_start_time());
    EXPECT_FALSE(asked[i].filter().has_end_time());
  }
  EXPECT_EQ(backend().Requests<fpb::CreateTaskRecordRequest>(kCreateTaskRecord).back().detail(), R"({"audit_log_filter":{}})");

  // A start time only: sent as the one bound, and kept in the record's detail.
  Sheet(Run(R"({"category":"user_log","filter":{"audit_log_filter":{"start_time":100}}})"));
  // The requests of the first export are still recorded, so only the latest one is looked at.
  auto last = backend().Requests<apb::GetAuditLogsRequest>(kGetLogs).back();
  EXPECT_EQ(last.log_type(), apb::UserLog);
  EXPECT_EQ(last.filter().start_time().seconds(), 100);
  EXPECT_FALSE(last.filter().has_end_time());
  EXPECT_EQ(backend().Requests<fpb::CreateTaskRecordRequest>(kCreateTaskRecord).back().detail(), R"({"audit_log_filter":{"start_time":100}})");
}

// The backend claims 5000 logs but holds 500. Going by the total alone, the reading would ask for
// ten pages; it has to stop at the second, which is empty.
TEST_F(ExportTest, AnAuditLogPageThatComesBackEmptyEndsTheReading) {
  {
    std::lock_guard lock(b->mu);
    b->logs.resize(500);
    b->log_total = 5000;
  }
  auto rows = Sheet(Run(R"({"category":"api_log","filter":{"audit_log_filter":{"end_time":200}}})")).at("rows").as_array();
  // The title row and the 500 logs of the first page; the short reading still counts as a success,
  // since Sheet expects one.
  EXPECT_EQ(rows.size(), 501u);
  auto asked = backend().Requests<apb::GetAuditLogsRequest>(kGetLogs);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].log_type(), apb::ApiLog);
  EXPECT_EQ(asked[1].filter().end_time().seconds(), 200);
}

TEST_F(ExportTest, WithoutUploadLogAuditLogExportsHoldTheTitleRowOnly) {
  // The new stack's backend starts without recorded calls, so the zero below speaks for this
  // configuration alone.
  Start([](config::Config& c) { c.UploadLog = false; });
  auto rows = Sheet(Run(R"({"category":"user_log","filter":{"audit_log_filter":{}}})")).at("rows").as_array();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at(0), "日志类型");
  EXPECT_EQ(backend().Calls(kGetLogs).size(), 0u);
}

// The category has no titles and no data, yet still yields a named sheet and a successful record.
TEST_F(ExportTest, UserPermissionsGiveASheetWithAnEmptyFirstRow) {
  auto sheet = Sheet(Run(R"({"category":"user_permission"})"));
  EXPECT_EQ(sheet.at("name"), "用户权限");
  for (const auto& row : sheet.at("rows").as_array())
    for (const auto& cell : row.as_array()) EXPECT_TRUE(cell.is_null());
}

TEST_F(ExportTest, FailuresEndTheTaskWithTheirTextAndLeaveNoFile) {
  // These replace the handlers installed by Stage, so all three listings fail for the rest of the
  // test.
  backend().On<upb::GetUsersByConditionRequest, upb::GetUsersByConditionResponse>(
      kListUsers, [](const auto&, auto&) { return FakeBackend::Error(6, 500, "directory down"); });
  backend().On<opb::ListOrganizationByFilterRequest, opb::ListOrganizationByFilterResponse>(
      kListOrgs, [](const auto&, auto&) { return FakeBackend::Error(2, 500, "organizations down"); });
  backend().On<apb::GetAuditLogsRequest, apb::GetAuditLogsResponse>(
      kGetLogs, [](const auto&, auto&) { return FakeBackend::Error(6, 500, "audit down"); });
  // The first three cases fail at a backend. The last two fail without one: a log export lacking
  // its filter, and a category that is not known, for which a record is created all the same.
  struct Case {
    const char* body;
    const char* error_prefix;  // the record's error text starts with it
  } cases[] = {
      {R"({"category":"user"})", "request user rpc list users error: "},
      {R"({"category":"organization"})", "request organization rpc list organizations error: "},
      {R"({"category":"user_log","filter":{"audit_log_filter":{"start_time":1}}})", "request audit_log rpc get logs error: "},
      {R"({"category":"user_log"})", "audit_log_filter cannot be empty"},
      {R"({"category":"group"})", "no export for category: group"},
  };
  for (const auto& c : cases) {
    auto done = Run(c.body);
    EXPECT_EQ(done.status(), fpb::Failure) << c.body;
    EXPECT_TRUE(done.error_msg().starts_with(c.error_prefix)) << done.error_msg();
    EXPECT_EQ(done.file_uri(), "");
  }
  // Two cases export the user log, but only the one with a filter reaches the audit log.
  EXPECT_EQ(backend().Calls(kGetLogs).size(), 1u);  // none without a filter
  EXPECT_EQ(backend().Calls(testsupport::kUploadFile).size(), 0u);

  // The upload fails: the saved workbook goes all the same.
  b->upload_error = FakeBackend::Error(42, 30203, "too large");
  // User permissions need no listing, so with every listing failing this export still gets as far
  // as the upload.
  auto done = Run(R"({"category":"user_permission"})");
  EXPECT_EQ(done.status(), fpb::Failure);
  EXPECT_TRUE(done.error_msg().starts_with("upload file to file service error: ")) << done.error_msg();

  // Audit texts name the category, none for an unknown one.
  ASSERT_TRUE(backend().WaitForCalls(kCreateAuditLog, 6));
  // A multiset, because the entries may arrive in any order and the user log's text occurs twice.
  std::multiset<std::string> messages;
  for (const auto& e : backend().Requests<apb::CreateAuditLogRequest>(kCreateAuditLog)) {
    EXPECT_EQ(e.audit_log().event(), "导出");
    messages.insert(e.audit_log().message());
  }
  EXPECT_EQ(messages, (std::multiset<std::string>{"导出用户文件", "导出组织文件", "导出用户操作日志文件", "导出用户操作日志文件",
                                                  "导出文件", "导出用户权限文件"}));
}

TEST_F(ExportTest, ARecordThatCannotBeCreatedOrQueuedIsAnsweredAtOnce) {
  backend().On<fpb::CreateTaskRecordRequest, fpb::CreateTaskRecordResponse>(
      kCreateTaskRecord, [](const auto&, auto&) { return FakeBackend::Error(40, 30001, "no records"); });
  // The backend's own code is passed on to the client. With no record created there is none to
  // update either.
  EXPECT_EQ(Export(R"({"category":"user"})").at("code"), 30001);
  EXPECT_EQ(backend().Calls(kUpdateTaskRecord).size(), 0u);

  // From here on the record is created, so what fails next is the queueing.
  backend().On<fpb::CreateTaskRecordRequest, fpb::CreateTaskRecordResponse>(kCreateTaskRecord, [](const auto&, auto& resp) {
    resp.set_id("late");
    return grpc::Status::OK;
  });
  // A pool with no room: 251 tasks that wait.
  auto gate = std::make_shared<testsupport::Gate>();
  // Gate and counter are shared pointers captured by value, so a waiting task keeps them alive
  // whatever becomes of the test body.
  auto finished = std::make_shared<std::atomic<int>>(0);
  auto& pool = *stack->svc().Tasks;
  // Every one of the 251 has to be accepted; the export that follows is the first task the pool
  // refuses.
  for (int i = 0; i < 251; ++i)
    ASSERT_TRUE(pool.Submit({"export_user", "w" + std::to_string(i), [gate, finished](const app::Ctx& ctx, app::RowCounter&) -> Status {
                               // Each task waits here, keeping its place in the pool taken until
                               // the gate opens.
                               gate->Pass(ctx.fiber());
                               ++*finished;
                               return {};
                             }}));
  EXPECT_EQ(Export(R"({"category":"user"})").at("code"), 30205);
  // The record does not stay running.
  auto updates = backend().Requests<fpb::UpdateTaskRecordResultRequest>(kUpdateTaskRecord);
  // The record exists before the task is queued, so the refusal has to close it; no task will ever
  // run to do so.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].id(), "late");
  EXPECT_EQ(updates[0].status(), fpb::Failure);
  EXPECT_EQ(updates[0].error_msg(), "task pool is full, please wait");
  // Lets the waiting tasks finish and sees all of them through before the stack is taken down.
  gate->Open();
  EXPECT_TRUE(testsupport::Eventually([&] { return *finished == 251; }));
}

TEST_F(ExportTest, RowsDoneGrowAsPagesAreWritten) {
  {
    std::lock_guard lock(b->mu);
    // One user more than a page holds: the first page brings 500 rows, the second a single one.
    for (int i = 0; i < 501; ++i) {
      upb::User u;
      u.set_id(std::to_string(i));
      b->users.push_back(u);
    }
  }
  // The second page waits until the test has seen the first one counted.
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu. The wait tests it, so a second page that asks only after the flag was set does
  // not wait at all.
  bool go = false;
  auto b = this->b;
  backend().On<upb::GetUsersByConditionRequest, upb::GetUsersByConditionResponse>(kListUsers, [&, b](const auto& req, auto& resp) {
    if (req.paging_config().offset() > 0) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return go; });
    }
    // Taken only after the wait; held during it, the lock would stop any other staged handler that
    // needs the data.
    std::lock_guard lock(b->mu);
    for (size_t i = req.paging_config().offset(); i < b->users.size() && i < req.paging_config().offset() + 500; ++i)
      *resp.add_users() = b->users[i];
    resp.set_total(501);
    return grpc::Status::OK;
  });
  // The record answers with nothing but its id, so the rows_done seen below can only come from the
  // service itself.
  backend().On<fpb::GetTaskRecordRequest, fpb::GetTaskRecordResponse>(
      "/qix.svc.file.TaskRecordService/GetTaskRecord", [](const auto& req, auto& resp) {
        resp.mutable_task()->set_id(req.id());
        return grpc::Status::OK;
      });
  // Export and not Run: Run waits for the record's update, which cannot come while the second page
  // is held back.
  auto answer = Export(R"({"category":"user"})");
  const std::string id(answer.at("data").at("task_id").as_string());
  auto status = [&] {
    auto a = client->Request("POST", "/v2/user/import_export/get-task-status",
                             {{"Content-Type", "application/json"}, {"X-Wuvo-Req-From", "BS-AdminPlatform"}},
                             R"({"task_id":")" + id + R"("})");
    return json::parse(a->body).at("data").at("task").as_object();
  };
  // Expects 500, so the title row is not counted. A failed check must not end the test here: the
  // flag below would stay unset and the backend's handler would wait on.
  EXPECT_TRUE(testsupport::Eventually([&] {
    auto task = status();
    return task.contains("rows_done") && task.at("rows_done") == 500;
  }));
  {
    // The flag is set under the mutex; otherwise it could change between the handler's test and
    // its sleep, and the wake-up would be lost.
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(backend().WaitForCalls(kUpdateTaskRecord, 1, 20s));
  // The title row and 501 users: the held page arrived complete and only once.
  EXPECT_EQ(Sheet(backend().Requests<fpb::UpdateTaskRecordResultRequest>(kUpdateTaskRecord).back()).at("rows").as_array().size(), 502u);
  // Once the task has ended, its record speaks for it.
  EXPECT_TRUE(testsupport::Eventually([&] { return !stack->svc().Tasks->RowsDone(id); }));
  EXPECT_FALSE(status().contains("rows_done"));
}

}  // namespace
}  // namespace ubff
