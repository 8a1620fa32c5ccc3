// Template downloads and imports against staged backends: the task-record, file, user and
// organization services of the fake backend, a template file of the test's own, and a working
// directory of the test's own (so that "no local workbook left" means this test's workbooks).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/file/file.pb.h"
#include "qix/svc/file/task_record.pb.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/org/organization.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "support/openpyxl.h"
#include "support/staged_file_services.h"
#include "support/test_stack.h"

namespace ubff::importtest {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace fpb = qix::svc::file;
namespace upb = qix::svc::user;
namespace opb = qix::svc::org;
using testsupport::FakeBackend;
using testsupport::kCreateAuditLog;
using testsupport::kCreateTaskRecord;
using testsupport::kUpdateTaskRecord;
using namespace std::chrono_literals;

inline constexpr const char* kUpsertUsers = "/qix.svc.user.UserService/BatchUpsertUsers";
inline constexpr const char* kCreateOrgs = "/qix.svc.org.OrganizationService/BatchCreateOrganization";

inline constexpr const char* kTemplate = R"(
user:
  - sheet_name: 用户
    columns:
      - {key: name, title: 用户名}
      - {key: display_name, title: 姓名}
      - {key: gender, title: 性别, option: [Unknown, Male, Female]}
      - {key: PassWord, title: 密码}
      - {key: phone, title: 手机号}
      - {key: email, title: 邮箱}
organization:
  - sheet_name: 组织
    columns:
      - {key: name, title: 组织名称}
      - {key: code, title: code标识}
      - {key: pid, title: 父组织ID}
)";

using Backends = testsupport::StagedFileServices;

class BulkImportTest : public ::testing::Test {
 protected:
  BulkImportTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("ubff-import-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    std::ofstream(root_ / "template.yaml") << kTemplate;
    previous_dir_ = fs::current_path();
    fs::current_path(root_ / "work");
  }
  ~BulkImportTest() override {
    client.reset();
    stack.reset();
    if (capturing_logs_) logging::Configure({});
    fs::current_path(previous_dir_);
    fs::remove_all(root_);
  }

  void SetUp() override { Start(); }

  void Start(const std::function<void(config::Config&)>& tweak = {}) {
    client.reset();
    stack = std::make_unique<testsupport::TestStack>([&](config::Config& c) {
      c.ExcelTemplatePath = template_path();
      if (tweak) tweak(c);
    });
    client = std::make_unique<testsupport::HttpClient>(stack->port());
    Stage();
  }

  // From now on every log line, debug ones included, goes to a file of the test's own.
  void CaptureLogs() {
    logging::Configure({"user-api", "file", "json", "debug", (root_ / "logs").string(), "size"});
    capturing_logs_ = true;
  }
  // The log lines written so far.
  std::string Logs() const {
    logging::Flush();
    std::ifstream in(root_ / "logs" / "access.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string template_path() const { return (root_ / "template.yaml").string(); }
  FakeBackend& backend() { return stack->backend(); }

  // Workbooks left in the working directory.
  static std::vector<std::string> LocalFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::current_path())) out.push_back(e.path().filename().string());
    return out;
  }

  // The envelope of an answer (code 500 comes with HTTP status 500).
  json::value Post(const std::string& path, const std::string& body) {
    auto a = client->Request("POST", "/v2/user/import_export" + path,
                             {{"Content-Type", "application/json"}, {"X-Wuvo-Req-From", "BS-AdminPlatform"}}, body);
    return a && (a->status == 200 || a->status == 500) ? json::parse(a->body) : json::value(nullptr);
  }

  // The audit events sent so far, after waiting for `count` of them: (event, message), sorted
  // (each request sends its own after its answer, so their order is not fixed).
  std::vector<std::pair<std::string, std::string>> AuditEvents(size_t count) {
    EXPECT_TRUE(backend().WaitForCalls(kCreateAuditLog, count));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(kCreateAuditLog))
      out.emplace_back(r.audit_log().event(), r.audit_log().message());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The blank template of `category` as download-template hands it to the file service.
  std::string TemplateBytes(const std::string& category) {
    auto answer = Post("/download-template", R"({"category":")" + category + R"("})");
    EXPECT_EQ(answer.at("code"), 200) << json::serialize(answer);
    std::lock_guard lock(b->mu);
    return b->uploads.back().second;
  }

  // The template of `category` filled in by openpyxl, as a person would in a spreadsheet program
  // (`rows`: a JSON list of rows appended to the first sheet, null leaving a cell out), and
  // stored at `uri`.
  void StoreFilled(const std::string& category, const std::string& rows, const std::string& uri = "upload/1") {
    std::string book = testsupport::FillWorkbook(TemplateBytes(category), rows);
    std::lock_guard lock(b->mu);
    b->files[uri] = std::move(book);
  }

  // Imports and waits for the task to finish its record: the record's update.
  fpb::UpdateTaskRecordResultRequest Run(const std::string& category, const std::string& uri = "upload/1") {
    return testsupport::StagedFileServices::RunTask(backend(), [&] {
      return Post("/import", R"({"category":")" + category + R"(","file_uri":")" + uri + R"("})");
    });
  }

  // Every record the batch calls carried, call by call.
  std::vector<std::vector<upb::User>> UpsertCalls() {
    std::vector<std::vector<upb::User>> out;
    for (const auto& r : backend().Requests<upb::BatchUpsertUsersRequest>(kUpsertUsers))
      out.emplace_back(r.users().begin(), r.users().end());
    return out;
  }

  std::unique_ptr<testsupport::TestStack> stack;
  std::unique_ptr<testsupport::HttpClient> client;
  std::shared_ptr<Backends> b = std::make_shared<Backends>();

 private:
  void Stage() {
    auto& f = backend();
    auto b = this->b;
    testsupport::StagedFileServices::Stage(f, b);
    f.On<upb::BatchUpsertUsersRequest, upb::BatchUpsertUsersResponse>(kUpsertUsers, [](const auto& req, auto& resp) {
      for (const auto& u : req.users()) resp.add_create_users()->set_id("id-" + u.name());
      return grpc::Status::OK;
    });
    f.On<opb::BatchCreateOrganizationRequest, opb::BatchCreateOrganizationResponse>(kCreateOrgs, [](const auto& req, auto& resp) {
      for (const auto& o : req.organizations()) resp.add_organizations()->set_id("org-" + o.code());
      return grpc::Status::OK;
    });
  }

  fs::path root_;
  fs::path previous_dir_;
  bool capturing_logs_ = false;
};

}  // namespace ubff::importtest
