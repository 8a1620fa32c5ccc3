// An administrator exports the seeded users, follows the task to its end, downloads the workbook
// from the file service and reads it back; an audit-log export without its filter fails in its
// task record. No local workbook stays behind.
#include "e2e/local_stack.h"
#include "support/workbook_reader.h"

#ifdef DEVBACKEND_BIN

namespace ubff {
namespace {

using e2e::Headers;
using testsupport::HttpClient;

using ExportWalk = e2e::LocalStack;

TEST_F(ExportWalk, ExportPollDownloadAndReadBack) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  const Headers as_admin{{"X-Wuvo-User-Id", "1"}};

  // The task's record until it leaves the running state.
  auto finished = [&](const std::string& task_id) {
    boost::json::value task;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < until;) {
      task = Send(c, "POST", "/v2/user/import_export/get-task-status", {{"task_id", task_id}}).at("data").at("task");
      if (task.at("status") != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return task;
  };

  auto started = Send(c, "POST", "/v2/user/import_export/export", {{"category", "user"}}, as_admin);
  ASSERT_EQ(started.at("code"), 200) << boost::json::serialize(started);
  const std::string task_id(started.at("data").at("task_id").as_string());
  auto task = finished(task_id);
  ASSERT_EQ(task.at("status"), 1) << boost::json::serialize(task);
  EXPECT_EQ(task.at("task_type"), "export_user");
  EXPECT_EQ(task.at("detail"), "{}");
  EXPECT_FALSE(task.as_object().contains("rows_done"));

  auto listed = Send(c, "POST", "/v2/user/import_export/list-tasks", {{"paging", {{"page_size", 50}}}});
  bool found = false;
  for (const auto& t : listed.at("data").at("tasks").as_array()) found = found || t.at("id").as_string() == task_id;
  EXPECT_TRUE(found) << boost::json::serialize(listed);

  const std::string uri(task.at("file_uri").as_string());
  auto download = c.Request("GET", "/v2/file/download-file?uri=" + uri, {{"X-Wuvo-Req-From", "BS-UserPlatform"}});
  ASSERT_TRUE(download);
  ASSERT_EQ(download->status, 200);
  auto book = testsupport::ReadWorkbook(download->body).as_array();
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
  task = finished(std::string(started.at("data").at("task_id").as_string()));
  EXPECT_EQ(task.at("status"), 2);
  EXPECT_EQ(task.at("error_msg"), "audit_log_filter cannot be empty");

  for (const auto& e : e2e::fs::directory_iterator(dir_)) EXPECT_FALSE(e.path().filename().string().starts_with("export-")) << e.path();
}

}  // namespace
}  // namespace ubff

#endif
