// Workbooks on a local stack, as an administrator moves them: the import template downloaded,
// filled in with openpyxl, uploaded and imported by a background task polled to its end; the
// directory exported, downloaded from the file service and read back with openpyxl. An audit-log
// export without its filter fails in its task record. No local workbook stays behind.
#include "e2e/local_stack.h"
#include "support/eventually.h"
#include "support/openpyxl.h"

namespace ubff {
namespace {

using e2e::Headers;
using testsupport::HttpClient;

class BulkWalk : public e2e::LocalStack {
 protected:
  // The task's status once the task has ended: its record has left the running state, and the
  // progress of the running task is no longer shown beside it (the record is written just before
  // the task ends). `rows_seen` gets the rows done it showed while it ran.
  boost::json::value Finished(HttpClient& c, const std::string& task_id, std::vector<int64_t>* rows_seen = nullptr) {
    boost::json::value task;
    testsupport::Eventually([&] {
      task = Send(c, "POST", "/v2/user/import_export/get-task-status", {{"task_id", task_id}}).at("data").at("task");
      const auto* rows = task.as_object().if_contains("rows_done");
      if (rows && rows_seen && task.at("status") == 0) rows_seen->push_back(rows->as_int64());
      return task.at("status") != 0 && !rows;
    }, std::chrono::seconds(30));
    return task;
  }

  std::string Download(HttpClient& c, const std::string& uri) {
    auto a = c.Request("GET", "/v2/file/download-file?uri=" + uri, {{"X-Wuvo-Req-From", "BS-UserPlatform"}});
    EXPECT_TRUE(a && a->status == 200 && a->complete);
    return a ? a->body : "";
  }

  void ExpectNoLocalWorkbook() {
    for (const auto& e : e2e::fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("export-") || name.starts_with("import-") || name.starts_with("template-")) << e.path();
    }
  }
};

TEST_F(BulkWalk, ExportPollDownloadAndReadBack) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  const Headers as_admin{{"X-Wuvo-User-Id", "1"}};

  auto started = Send(c, "POST", "/v2/user/import_export/export", {{"category", "user"}}, as_admin);
  ASSERT_EQ(started.at("code"), 200) << boost::json::serialize(started);
  const std::string task_id(started.at("data").at("task_id").as_string());
  auto task = Finished(c, task_id);
  ASSERT_EQ(task.at("status"), 1) << boost::json::serialize(task);
  EXPECT_EQ(task.at("task_type"), "export_user");
  EXPECT_EQ(task.at("detail"), "{}");
  EXPECT_FALSE(task.as_object().contains("rows_done"));

  auto listed = Send(c, "POST", "/v2/user/import_export/list-tasks", {{"paging", {{"page_size", 50}}}});
  bool found = false;
  for (const auto& t : listed.at("data").at("tasks").as_array()) found = found || t.at("id").as_string() == task_id;
  EXPECT_TRUE(found) << boost::json::serialize(listed);

  auto book = testsupport::ReadWorkbook(Download(c, std::string(task.at("file_uri").as_string()))).as_array();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].at("name"), "用户");
  auto rows = book[0].at("rows").as_array();
  ASSERT_GE(rows.size(), 5u);  // the title row and the four seeded users
  EXPECT_EQ(rows[0].at(0), "ID");
  EXPECT_EQ(rows[0].at(26), "关联的组织code");
  bool alice = false;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].at(2) != "alice") continue;
    alice = true;
    EXPECT_EQ(rows[i].at(7), "Female");
    EXPECT_EQ(rows[i].at(15), "InEmploy");
    EXPECT_EQ(rows[i].at(26), "eng-platform");
  }
  EXPECT_TRUE(alice);

  // An audit-log export needs its filter: the task fails with the reason.
  started = Send(c, "POST", "/v2/user/import_export/export", {{"category", "user_log"}}, as_admin);
  ASSERT_EQ(started.at("code"), 200);
  task = Finished(c, std::string(started.at("data").at("task_id").as_string()));
  EXPECT_EQ(task.at("status"), 2);
  EXPECT_EQ(task.at("error_msg"), "audit_log_filter cannot be empty");

  ExpectNoLocalWorkbook();
}

TEST_F(BulkWalk, ImportAFilledTemplateThenExportIt) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  auto code = [](const boost::json::value& v) { return v.at("code").as_int64(); };

  auto tmpl = Send(c, "POST", "/v2/user/import_export/download-template", {{"category", "user"}});
  ASSERT_EQ(code(tmpl), 200) << boost::json::serialize(tmpl);
  // The sample template's first columns: name, display name, e-mail, phone, gender (a drop-down
  // of Unknown, Male, Female) and password, in transport form as every password a client sends. A
  // blank row between the users is passed over.
  const boost::json::array rows{
      {"grace", "Grace H", "grace@example.com", "13912340001", "Female", key_.Encrypt("Grace-Pw1")},
      boost::json::array{},
      {"heidi", "Heidi K", "heidi@example.com", "13912340002", "Male", key_.Encrypt("Heidi-Pw1")}};
  const std::string filled = testsupport::FillWorkbook(
      Download(c, std::string(tmpl.at("data").at("file_uri").as_string())), boost::json::serialize(rows));
  auto up = c.Request("POST", "/v2/file/upload-file",
                      {{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"source", "import_export"}, {"filename", "users.xls"},
                       {"Content-MD5", ""}, {"Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
                      filled);
  ASSERT_TRUE(up);
  auto uploaded = e2e::Json(up->body);
  ASSERT_EQ(code(uploaded), 200) << up->body;

  auto import = Send(c, "POST", "/v2/user/import_export/import", {{"category", "user"}, {"file_uri", uploaded.at("data").at("uri")}});
  ASSERT_EQ(code(import), 200) << boost::json::serialize(import);
  std::vector<int64_t> rows_seen;
  auto imported = Finished(c, std::string(import.at("data").at("task_id").as_string()), &rows_seen);
  ASSERT_EQ(imported.at("status"), 1) << boost::json::serialize(imported);
  EXPECT_EQ(imported.at("task_type"), "import_user");
  EXPECT_TRUE(std::is_sorted(rows_seen.begin(), rows_seen.end()));
  for (int64_t rows : rows_seen) EXPECT_LE(rows, 3);
  // The imported users log in with the passwords of the workbook.
  EXPECT_EQ(code(e2e::Json(Login(c, "grace", "Grace-Pw1")->body)), 200);
  EXPECT_EQ(code(e2e::Json(Login(c, "heidi", "Heidi-Pw1")->body)), 200);

  auto exported = Send(c, "POST", "/v2/user/import_export/export", {{"category", "user"}});
  ASSERT_EQ(code(exported), 200) << boost::json::serialize(exported);
  auto done = Finished(c, std::string(exported.at("data").at("task_id").as_string()));
  ASSERT_EQ(done.at("status"), 1) << boost::json::serialize(done);
  auto book = testsupport::ReadWorkbook(Download(c, std::string(done.at("file_uri").as_string()))).as_array();
  ASSERT_EQ(book.size(), 1u);
  std::map<std::string, std::pair<std::string, std::string>> by_name;  // name -> e-mail, gender
  for (const auto& row : book[0].at("rows").as_array())
    if (row.at(2).is_string() && row.at(3).is_string() && row.at(7).is_string())
      by_name[std::string(row.at(2).as_string())] = {std::string(row.at(3).as_string()), std::string(row.at(7).as_string())};
  EXPECT_EQ(by_name["grace"], std::make_pair(std::string("grace@example.com"), std::string("Female")));
  EXPECT_EQ(by_name["heidi"], std::make_pair(std::string("heidi@example.com"), std::string("Male")));
  EXPECT_TRUE(by_name.contains("alice"));
  ExpectNoLocalWorkbook();
}

}  // namespace
}  // namespace ubff
