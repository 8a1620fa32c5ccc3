// Template downloads and imports end to end against staged backends: the template handed to the
// file service and read back with openpyxl, filled in with openpyxl and imported into the batch
// calls (options as positions, blank rows skipped, chunks of 50, a bad row writing nothing, users
// checked and their passwords transformed as create-user does, a refused chunk named by its rows),
// the route's checks and records, the task record's outcome, and no local workbook left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <regex>
#include <thread>

#include "app/task_pool.h"
#include "base/error_codes.h"
#include "bulk_import_fixture.h"
#include "support/eventually.h"
#include "support/gate.h"
#include "support/transport_key.h"

namespace ubff {
namespace {

using namespace importtest;

TEST_F(BulkImportTest, TemplateGoesToTheFileServiceUnderItsNameFromALocalFileOfItsOwn) {
  // Whole seconds are taken on both sides of the request because the number in the file name is
  // checked against them inclusively; a request that crosses a second boundary still passes.
  const int64_t before = std::time(nullptr);
  auto answer = Post("/download-template", R"({"category":"user"})");
  const int64_t after = std::time(nullptr);
  EXPECT_EQ(answer, json::parse(R"({"code": 200, "message": "succeed", "data": {"file_uri": "file/1"}})"));

  // The lock is held to the end of the test, so nothing below may call TemplateBytes or
  // StoreFilled, which take the same one. AuditEvents reads the backend's recorded calls instead.
  std::lock_guard lock(b->mu);
  ASSERT_EQ(b->uploads.size(), 1u);
  const auto& [head, bytes] = b->uploads[0];
  EXPECT_EQ(head.source(), "import_export");
  EXPECT_EQ(head.filemd5(), "");
  std::smatch m;
  const std::string name = head.filename();
  // An assertion, since m[1] is read next. The match keeps iterators into name, so name has to be
  // a variable that outlives m.
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(\./template-user-(\d+)\.xls)"))) << name;
  EXPECT_GE(std::stoll(m[1]), before);
  EXPECT_LE(std::stoll(m[1]), after);
  // The blank template holds the titles alone, in the order of the template's columns. Neither the
  // keys nor the gender options show up as rows.
  EXPECT_EQ(testsupport::ReadWorkbook(bytes),
            json::parse(R"([{"name": "用户", "rows": [["用户名", "姓名", "性别", "密码", "手机号", "邮箱"]]}])"));
  EXPECT_EQ(LocalFiles(), std::vector<std::string>{});
  EXPECT_EQ(AuditEvents(1), (std::vector<std::pair<std::string, std::string>>{{"下载Excel导入模版", "下载用户模板"}}));
}

TEST_F(BulkImportTest, TemplateRefusals) {
  CaptureLogs();
  // Only users and organizations have templates: the template file is not even read.
  Start([](config::Config& c) { c.ExcelTemplatePath = "/nonexistent/template.yaml"; });
  EXPECT_EQ(Post("/download-template", R"({"category":"user_log"})").at("code"), 30001);

  // A category missing from the template file.
  Start();
  // The template is rewritten after Start(), so the error expected below also shows that it is
  // read per request. The temporary stream closes at the end of this statement, which puts the
  // text on disk before the request is sent.
  std::ofstream(template_path()) << "user:\n  - sheet_name: 用户\n";
  EXPECT_EQ(Post("/download-template", R"({"category":"organization"})").at("code"), 500);
  EXPECT_NE(Logs().find("DownloadTemplate failed, read yaml template error: not found category: organization in yaml "
                        "template: " + template_path()),
            std::string::npos);

  // The file service refuses the upload.
  b->upload_error = FakeBackend::Error(42, 30210, "too large");
  EXPECT_EQ(Post("/download-template", R"({"category":"user"})").at("code"), 30203);
  // b outlives each Start(), so this counts the uploads of the whole test. The one entry is the
  // refused upload; the organization request failed before it got that far.
  EXPECT_EQ(b->uploads.size(), 1u);
  EXPECT_NE(Logs().find("DownloadTemplate failed, upload file to file service error: "), std::string::npos);
  EXPECT_EQ(LocalFiles(), std::vector<std::string>{});
  // Each Start() brings a new stack and backend, so only the two requests since the last one are
  // listed. They come sorted by message, which puts the user template first although the
  // organization one was asked for first.
  EXPECT_EQ(AuditEvents(2), (std::vector<std::pair<std::string, std::string>>{{"下载Excel导入模版", "下载用户模板"},
                                                                              {"下载Excel导入模版", "下载组织模板"}}));
}

TEST_F(BulkImportTest, TemplatesBuiltAtTheSameTimeHaveFilesOfTheirOwn) {
  // Each upload waits until both are under way; the second to arrive looks at the working directory
  // while neither has been answered (once one is, its file may go at any moment).
  std::mutex mu;
  std::condition_variable cv;
  int uploading = 0;
  std::vector<std::string> seen;
  // The hook refers to locals of this test and stays set, so no upload may happen once the test
  // body returns.
  b->on_upload = [&] {
    std::unique_lock lock(mu);
    if (++uploading == 2) seen = LocalFiles();
    cv.notify_all();
    // The second upload finds the condition already true and passes at once, having woken the
    // first. The time limit turns a server that handles one request at a time into a failure
    // instead of a hang.
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return uploading == 2; }));
  };
  // Sized before the threads start, because each keeps a reference to its own element. No lock is
  // needed: the elements are read only after the joins.
  std::vector<json::value> answers(2);
  std::vector<std::thread> clients;
  for (auto& answer : answers)
    clients.emplace_back([&, port = stack->port()] {
      // A client per thread, where Post() would share the fixture's single one. The port is copied
      // while the thread is being created.
      testsupport::HttpClient c(port);
      auto a = c.Request("POST", "/v2/user/import_export/download-template",
                         {{"Content-Type", "application/json"}, {"X-Wuvo-Req-From", "BS-AdminPlatform"}},
                         R"({"category":"user"})");
      answer = a ? json::parse(a->body) : json::value(nullptr);
    });
  for (auto& t : clients) t.join();
  for (const auto& a : answers) EXPECT_EQ(a.at("code"), 200);
  ASSERT_EQ(seen.size(), 2u);
  // Both requests usually fall within the same second, so a local name built from the time in
  // seconds alone, like the uploaded name, would collide here.
  EXPECT_NE(seen[0], seen[1]);
  std::lock_guard lock(b->mu);
  ASSERT_EQ(b->uploads.size(), 2u);
  EXPECT_EQ(testsupport::ReadWorkbook(b->uploads[0].second), testsupport::ReadWorkbook(b->uploads[1].second));
  EXPECT_EQ(LocalFiles(), std::vector<std::string>{});
}

TEST_F(BulkImportTest, ImportRouteChecksTheCategoryAndTheRecordFirst) {
  EXPECT_EQ(Post("/import", R"({"category":"user_log","file_uri":"upload/9"})").at("code"), 30001);
  // The category is checked before a record is created, so a refused category leaves no record
  // that would need finishing.
  EXPECT_TRUE(backend().Calls(kCreateTaskRecord).empty());

  b->create_error = grpc::Status(grpc::StatusCode::UNAVAILABLE, "down");
  EXPECT_EQ(Post("/import", R"({"category":"user","file_uri":"upload/1"})").at("code"), 500);
  // The creation was attempted and refused. The request shows what a record is made of: the file's
  // uri as detail, and "import_" with the category as type.
  EXPECT_EQ(backend().Requests<fpb::CreateTaskRecordRequest>(kCreateTaskRecord).at(0).detail(), "upload/1");
  EXPECT_EQ(backend().Requests<fpb::CreateTaskRecordRequest>(kCreateTaskRecord).at(0).task_type(), "import_user");
  // Refused imports are audited too, both the one stopped at its category and the one stopped at
  // its record.
  EXPECT_EQ(AuditEvents(2), (std::vector<std::pair<std::string, std::string>>{{"导入", "导入用户操作日志文件upload/9"},
                                                                              {"导入", "导入用户文件upload/1"}}));
  // Without a record no task starts: nothing is downloaded, and there is no record to update.
  EXPECT_TRUE(backend().Calls(testsupport::kDownloadFile).empty());
  EXPECT_TRUE(backend().Calls(kUpdateTaskRecord).empty());
}

TEST_F(BulkImportTest, ARefusedImportHasItsRecordFinishedAsFailed) {
  // Every slot taken, one task held, two hundred waiting.
  testsupport::Gate gate;
  std::atomic<int> finished{0};
  // These tasks go straight to the pool, past the import route, so they create no records. They
  // block in the gate, which keeps the pool full until it is opened.
  for (size_t i = 0; i < app::kTaskRunSlots + 1 + app::kTaskQueueRoom; ++i)
    ASSERT_TRUE(stack->svc().Tasks->Submit({"export_user", "busy", [&](const app::Ctx& ctx, app::RowCounter&) -> Status {
                                              gate.Pass(ctx.fiber());
                                              ++finished;
                                              return {};
                                            }}));
  EXPECT_EQ(Post("/import", R"({"category":"organization","file_uri":"upload/1"})").at("code"), 30204);
  // Read without waiting: the record, created before the pool refused the task, has to be marked
  // as failed by the time the answer arrives.
  auto updates = backend().Requests<fpb::UpdateTaskRecordResultRequest>(kUpdateTaskRecord);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].id(), "task-1");
  EXPECT_EQ(updates[0].status(), fpb::Failure);
  EXPECT_EQ(updates[0].error_msg(), "task pool is full, please wait");
  gate.Open();
  // 251 is the number of tasks submitted in the loop above and has to follow the pool's two
  // constants. The wait also matters for lifetime, since the tasks use gate and finished by
  // reference and must be done before these go out of scope.
  EXPECT_TRUE(testsupport::Eventually([&] { return finished == 251; }));
  EXPECT_TRUE(backend().Calls(testsupport::kDownloadFile).empty());
}

TEST_F(BulkImportTest, UsersFromAWorkbookFilledWithOpenpyxl) {
  CaptureLogs();
  // Ann's phone is a JSON number, so its cell is numeric, while cid's is text with a leading plus.
  // Rows may stop short of the last column: none here has an e-mail, and bob's ends at the gender.
  StoreFilled("user", R"([["ann", "Ann Lee", "Female", "Secret-Pw-1", 13812345678],
                          [],
                          ["bob", null, "Male"],
                          ["cid", "", "Unknown", null, "+8613800000007"]])");
  auto done = Run("user");
  EXPECT_EQ(done.status(), fpb::Succeed) << done.error_msg();
  EXPECT_EQ(done.file_uri(), "");

  const auto calls = UpsertCalls();
  ASSERT_EQ(calls.size(), 1u);  // the blank row is skipped
  ASSERT_EQ(calls[0].size(), 3u);
  const auto& ann = calls[0][0];
  EXPECT_EQ(ann.name(), "ann");
  EXPECT_EQ(ann.display_name(), "Ann Lee");
  EXPECT_EQ(ann.gender(), upb::Female);  // the option's position
  EXPECT_EQ(ann.password(), "Secret-Pw-1");
  EXPECT_EQ(ann.phone(), "13812345678");  // a number reads as its digits
  EXPECT_EQ(calls[0][1].name(), "bob");
  EXPECT_EQ(calls[0][1].gender(), upb::Male);
  EXPECT_EQ(calls[0][2].gender(), upb::Unknown);
  EXPECT_EQ(calls[0][2].phone(), "+8613800000007");

  const std::string logs = Logs();
  // The quotes are escaped because the message is itself a string inside a JSON log line. Gender
  // is logged as 2, the position of Female counted from 0, and the password field is left out
  // altogether.
  EXPECT_NE(logs.find(R"(importing users---->[{\"name\":\"ann\",\"display_name\":\"Ann Lee\",\"gender\":2,\"email\":\"\",\"phone\":\"13812345678\"})"),
            std::string::npos)
      << logs;
  // This means something only because debug lines are captured and the check above has found the
  // line that describes the user.
  EXPECT_EQ(logs.find("Secret-Pw-1"), std::string::npos);
  EXPECT_NE(logs.find("import users succeed, user_id: [id-ann id-bob id-cid]"), std::string::npos);
  EXPECT_EQ(LocalFiles(), std::vector<std::string>{});
}

TEST_F(BulkImportTest, RecordsGoInChunksOfFiftyAndABadRowWritesNothing) {
  json::array rows;
  for (int i = 0; i < 120; ++i)
    rows.push_back(i == 10 || i == 60 ? json::array{} : json::array{"u" + std::to_string(i), "", "Male"});
  StoreFilled("user", json::serialize(rows));
  auto done = Run("user");
  EXPECT_EQ(done.status(), fpb::Succeed) << done.error_msg();
  // 120 rows less 2 blank ones give 118 records, hence 50, 50 and 18. Chunks count records, not
  // rows: with u10 blank, index 10 of the first chunk is u11, and the last chunk runs from u102 to
  // u119.
  auto calls = UpsertCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].size(), 50u);
  EXPECT_EQ(calls[1].size(), 50u);
  EXPECT_EQ(calls[2].size(), 18u);
  EXPECT_EQ(calls[0][10].name(), "u11");
  EXPECT_EQ(calls[2][17].name(), "u119");

  // The 101st data row, on sheet row 102, holds no option of its column.
  rows[100] = json::array{"u100", "", "Robot"};
  StoreFilled("user", json::serialize(rows), "upload/2");
  done = Run("user", "upload/2");
  EXPECT_EQ(done.status(), fpb::Failure);
  // The sheet row is the index plus 2, one for the title row and one for counting from 1: 100
  // becomes 102. Blank rows keep their numbers, so the message matches what a spreadsheet program
  // shows.
  EXPECT_EQ(done.error_msg(),
            "row 102: cannot decode a text of key gender into field qix.svc.user.User.gender of type enum qix.svc.user.Gender");
  // The three calls are those of the first import. u100 would go in the second chunk, so a first
  // chunk of good rows was held back too: the whole workbook is decoded before the first batch
  // call.
  EXPECT_EQ(UpsertCalls().size(), 3u);  // nothing more was written
  EXPECT_EQ(LocalFiles(), std::vector<std::string>{});
}

// 60 users that pass every check, u54 on sheet row 56.
json::array SixtyUsers() {
  json::array rows;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "u" + std::to_string(i);
    // The values follow the template's column order. Tests overwrite them by index: 3 is the
    // password, 4 the phone, 5 the e-mail.
    rows.push_back(json::array{name, "", "Male", "Pw-" + name, "13800000000", name + "@example.com"});
  }
  return rows;
}

TEST_F(BulkImportTest, UsersPassTheChecksOfCreateUserBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    // Counted from 0 within a row of SixtyUsers().
    size_t column;
    json::value value;
    const Error& error;
  } cases[] = {
      {"an e-mail that is none", 5, "not-an-email", errs::EmailInvalid},
      {"a spreadsheet error where the e-mail goes", 5, "#DIV/0!", errs::EmailInvalid},
      {"a phone that is none", 4, "12345", errs::PhoneInvalid},
  };
  for (const auto& c : cases) {
    json::array rows = SixtyUsers();
    // u54 belongs to the second chunk, behind fifty good users. That no batch call is made in any
    // of the cases shows that checks cover all rows before the first chunk goes out.
    rows[54].as_array()[c.column] = c.value;
    StoreFilled("user", json::serialize(rows));
    auto done = Run("user");
    EXPECT_EQ(done.status(), fpb::Failure) << c.name;
    EXPECT_EQ(done.error_msg(), "row 56: " + c.error.Text()) << c.name;
  }
  EXPECT_TRUE(backend().Calls(kUpsertUsers).empty());
  EXPECT_EQ(LocalFiles(), std::vector<std::string>{});
}

TEST_F(BulkImportTest, PasswordsAreTransformedAsCreateUserDoes) {
  testsupport::TransportKey key;
  // The settings are handed over when the stack is built, so the one from SetUp() is replaced.
  // With them the backend receives the decrypted password, as "Pw-u0" below shows.
  Start([&](config::Config& c) {
    c.RawPwdToRpc = true;
    c.PasswordPrivateKey = key.PrivateBase64();
  });
  json::array rows = SixtyUsers();
  for (auto& row : rows) row.as_array()[3] = key.Encrypt(std::string(row.as_array()[3].as_string()));
  rows[54].as_array()[3] = "Pw-plain";  // not in transport form
  StoreFilled("user", json::serialize(rows));
  auto done = Run("user");
  EXPECT_EQ(done.status(), fpb::Failure);
  EXPECT_EQ(done.error_msg(), "row 56: " + errs::PasswordInvalid.Text());
  EXPECT_TRUE(backend().Calls(kUpsertUsers).empty());

  rows[54].as_array()[3] = key.Encrypt("Pw-u54");
  StoreFilled("user", json::serialize(rows), "upload/2");
  done = Run("user", "upload/2");
  EXPECT_EQ(done.status(), fpb::Succeed) << done.error_msg();
  const auto calls = UpsertCalls();
  // Both calls come from the second import, 50 users and then 10, so u54 is at index 4 of the
  // second.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][0].password(), "Pw-u0");
  EXPECT_EQ(calls[1][4].password(), "Pw-u54");
}

TEST_F(BulkImportTest, AChunkTheBackendRefusesNamesItsRowsAndWhatWasWrittenBeforeIt) {
  // The backend refuses any chunk holding u54 (an e-mail taken, say) and writes the others.
  backend().On<upb::BatchUpsertUsersRequest, upb::BatchUpsertUsersResponse>(kUpsertUsers, [](const auto& req, auto& resp) {
    for (const auto& u : req.users())
      if (u.name() == "u54") return FakeBackend::Error(12, 500, "email already exists");
    for (const auto& u : req.users()) resp.add_create_users()->set_id("id-" + u.name());
    return grpc::Status::OK;
  });
  // Rows in the messages are sheet rows, index plus 2. With 61 users and row 10 blank, the first
  // chunk takes u0 to u50 and the second u51 to u60, so rows 53 to 62. With 55 users and four
  // blank, 51 records remain and u54 is alone in the second chunk, on row 56. With ten blank out
  // of 60, the 50 records fit one chunk, so nothing was written before it.
  struct Case {
    const char* name;
    size_t users;
    std::vector<size_t> blank;  // data rows left blank
    const char* error;
  } cases[] = {
      {"the second of two chunks", 60, {}, "writing rows 52 to 61 failed after 50 rows were written: "},
      {"a blank row moves the rows", 61, {10}, "writing rows 53 to 62 failed after 50 rows were written: "},
      {"a chunk of one row", 55, {0, 1, 2, 3}, "writing row 56 failed after 50 rows were written: "},
      {"the first chunk", 60, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "writing rows 12 to 61 failed after 0 rows were written: "},
  };
  int upload = 0;
  for (const auto& c : cases) {
    json::array rows = SixtyUsers();
    // Shortens the list to 55 or lengthens it to 61. An added place is null, which the loop below
    // turns into a user with a name and gender only.
    rows.resize(c.users, json::value(nullptr));
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].is_null()) rows[i] = json::array{"u" + std::to_string(i), "", "Male"};
    // Done after the nulls are filled. A blank row is an empty array, not null, and keeps its
    // place in the sheet.
    for (size_t i : c.blank) rows[i] = json::array{};
    const std::string uri = "upload/" + std::to_string(++upload);
    StoreFilled("user", json::serialize(rows), uri);
    auto done = Run("user", uri);
    EXPECT_EQ(done.status(), fpb::Failure) << c.name;
    // The backend's error follows, as received.
    EXPECT_EQ(done.error_msg(), std::string(c.error) + "rpc error: code = Unknown desc = backend error") << c.name;
  }
  EXPECT_EQ(LocalFiles(), std::vector<std::string>{});
}

TEST_F(BulkImportTest, OrganizationsAndWorkbooksWithoutRows) {
  StoreFilled("organization", R"([["Sales", "c-1", "0"], ["East", "c-2", "org-c-1"]])");
  auto done = Run("organization");
  EXPECT_EQ(done.status(), fpb::Succeed) << done.error_msg();
  auto calls = backend().Requests<opb::BatchCreateOrganizationRequest>(kCreateOrgs);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].organizations_size(), 2);
  EXPECT_EQ(calls[0].organizations(1).name(), "East");
  EXPECT_EQ(calls[0].organizations(1).code(), "c-2");
  // The parent is passed on as the text in the cell. East names the id the fixture gives to c-1,
  // yet both travel in the same call, before that id has been answered.
  EXPECT_EQ(calls[0].organizations(1).pid(), "org-c-1");
  EXPECT_EQ(calls[0].organizations(0).pid(), "0");

  // A title row alone imports nothing, successfully.
  StoreFilled("user", "[]", "upload/2");
  done = Run("user", "upload/2");
  EXPECT_EQ(done.status(), fpb::Succeed) << done.error_msg();
  // Holds for the whole test, since the import before this one was of organizations and used the
  // other batch call.
  EXPECT_TRUE(backend().Calls(kUpsertUsers).empty());
  EXPECT_EQ(LocalFiles(), std::vector<std::string>{});
}

TEST_F(BulkImportTest, AWorkbookMissingFromTheFileServiceFailsTheTaskAndLeavesNoFile) {
  auto done = Run("user", "upload/none");
  EXPECT_EQ(done.status(), fpb::Failure);
  // The error stands alone, without a row number, because the failure comes before any row is
  // read.
  EXPECT_EQ(done.error_msg(), errs::FileNotFound.Text());
  // Shows that the task did ask for the file, so the failure comes from the download and not from
  // an earlier check.
  EXPECT_EQ(backend().Requests<fpb::DownloadFileRequest>(testsupport::kDownloadFile).at(0).uri(), "upload/none");
  EXPECT_TRUE(backend().Calls(kUpsertUsers).empty());
  EXPECT_EQ(LocalFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ubff
