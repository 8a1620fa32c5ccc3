// The task-record service as the task pool uses it: records created with a type and detail,
// finished once, read back whole, listed page by page with a total.
#include "platform_fixture.h"
#include "qix/svc/file/task_record.grpc.pb.h"

namespace ubff::platformtest {
namespace {

namespace file = qix::svc::file;

class PlatformTaskRecord : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    stub_ = file::TaskRecordService::NewStub(channel());
  }

  std::string Create(const std::string& type, const std::string& detail = "{}") const {
    file::CreateTaskRecordRequest req;
    req.set_task_type(type);
    req.set_detail(detail);
    file::CreateTaskRecordResponse resp;
    // EXPECT is used because ASSERT can only stand in functions returning void; after a failure
    // the id comes back empty.
    EXPECT_TRUE(stub_->CreateTaskRecord(Context().get(), req, &resp).ok());
    return resp.id();
  }

  grpc::Status Get(const std::string& id, file::TaskRecord& out) const {
    file::GetTaskRecordRequest req;
    req.set_id(id);
    file::GetTaskRecordResponse resp;
    const grpc::Status st = stub_->GetTaskRecord(Context().get(), req, &resp);
    // Replaces the whole record, so a variable used for several reads keeps nothing from the one
    // before.
    out = resp.task();
    return st;
  }

  grpc::Status Finish(const std::string& id, file::TaskStatus status, const std::string& uri, const std::string& msg) const {
    file::UpdateTaskRecordResultRequest req;
    req.set_id(id);
    req.set_status(status);
    req.set_file_uri(uri);
    req.set_error_msg(msg);
    google::protobuf::Empty resp;
    return stub_->UpdateTaskRecordResult(Context().get(), req, &resp);
  }

  file::ListTaskRecordsResponse List(uint64_t offset, uint64_t limit, std::vector<std::string> types = {}) const {
    file::ListTaskRecordsRequest req;
    // With no types given the filter stays empty, and records of all types are listed.
    for (auto& t : types) req.add_task_types(t);
    req.mutable_paging_config()->set_offset(offset);
    req.mutable_paging_config()->set_limit(limit);
    file::ListTaskRecordsResponse resp;
    EXPECT_TRUE(stub_->ListTaskRecords(Context().get(), req, &resp).ok());
    return resp;
  }

  std::unique_ptr<file::TaskRecordService::Stub> stub_;
};

TEST_F(PlatformTaskRecord, RecordRunsUntilFinishedOnce) {
  const std::string exported = Create("export_user", R"({"name":"a"})");
  // This detail is no JSON, unlike the one above: the service accepts any text as the detail.
  const std::string imported = Create("import_org", "0123456789abcdef0123456789abcdef");
  ASSERT_NE(exported, imported);

  file::TaskRecord r;
  ASSERT_TRUE(Get(exported, r).ok());
  EXPECT_EQ(r.id(), exported);
  EXPECT_EQ(r.task_type(), "export_user");
  EXPECT_EQ(r.detail(), R"({"name":"a"})");
  EXPECT_EQ(r.status(), file::Running);
  EXPECT_GT(r.start_time().seconds(), 0);
  EXPECT_FALSE(r.has_end_time());  // read as 0 by the caller

  // The two records end differently, and both are finished before either is read back, so a result
  // written to the wrong record would show.
  ASSERT_TRUE(Finish(exported, file::Succeed, "result-uri", "").ok());
  ASSERT_TRUE(Finish(imported, file::Failure, "", "row 3: name is required").ok());

  ASSERT_TRUE(Get(exported, r).ok());
  EXPECT_EQ(r.status(), file::Succeed);
  EXPECT_EQ(r.file_uri(), "result-uri");
  EXPECT_EQ(r.error_msg(), "");
  // Both times are compared in whole seconds, so a task that finishes within the second it started
  // in has equal values.
  EXPECT_GE(r.end_time().seconds(), r.start_time().seconds());

  ASSERT_TRUE(Get(imported, r).ok());
  EXPECT_EQ(r.status(), file::Failure);
  EXPECT_EQ(r.error_msg(), "row 3: name is required");
}

TEST_F(PlatformTaskRecord, ListsNewestFirstWithTotalOverAllPages) {
  std::vector<std::string> ids;
  // Every fifth record is an import: 0, 5, 10, 15 and 20, five in all, against twenty exports.
  for (int i = 0; i < 25; ++i) ids.push_back(Create(i % 5 == 0 ? "import_user" : "export_user"));

  const auto first = List(0, 20);
  EXPECT_EQ(first.total(), 25);
  ASSERT_EQ(first.tasks_size(), 20);
  // Newest first means that position p in the whole list holds ids[24 - p]. The first page ends at
  // position 19 with ids[5], and the second ends at position 24 with ids[0].
  EXPECT_EQ(first.tasks(0).id(), ids[24]);
  EXPECT_EQ(first.tasks(19).id(), ids[5]);

  const auto second = List(20, 20);
  EXPECT_EQ(second.total(), 25);
  ASSERT_EQ(second.tasks_size(), 5);
  EXPECT_EQ(second.tasks(4).id(), ids[0]);

  // An offset beyond the last record gives an empty page, not an error.
  EXPECT_EQ(List(40, 20).tasks_size(), 0);

  // With a type filter the total counts the matching records only, 5 instead of 25.
  const auto imports = List(0, 20, {"import_user"});
  EXPECT_EQ(imports.total(), 5);
  for (const auto& t : imports.tasks()) EXPECT_EQ(t.task_type(), "import_user");
}

TEST_F(PlatformTaskRecord, UnknownRecordsAndMissingTypeAreRefused) {
  file::TaskRecord r;
  // An empty id, a number that was not issued and a text that is no number all get the same codes,
  // for reading as well as for finishing.
  for (const std::string id : {"", "999", "x1"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(HasError(Get(id, r), 45, 30001));
    EXPECT_TRUE(HasError(Finish(id, file::Succeed, "", ""), 45, 30001));
  }
  // The request is sent without a type, which is refused with the same codes as an unknown id.
  file::CreateTaskRecordRequest req;
  file::CreateTaskRecordResponse resp;
  EXPECT_TRUE(HasError(stub_->CreateTaskRecord(Context().get(), req, &resp), 45, 30001));
}

}  // namespace
}  // namespace ubff::platformtest
