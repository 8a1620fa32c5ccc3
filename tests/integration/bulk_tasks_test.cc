// The task pool and task records: the pool's bounds and order, slots freed by failing tasks, the
// outcome written to the record (failure texts cut on a character boundary), and the two
// task-status routes with the progress of tasks still running.
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "app/task_pool.h"
#include "bulk/task_records.h"
#include "qix/svc/file/task_record.grpc.pb.h"
#include "qix/svc/file/task_record.pb.h"
#include "support/eventually.h"
#include "support/gate.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::file;
using testsupport::Eventually;
using testsupport::FakeBackend;

// The staged handlers and the recorded requests are both looked up by these full method paths, so
// a path has to match the called method exactly.
constexpr const char* kCreate = "/qix.svc.file.TaskRecordService/CreateTaskRecord";
constexpr const char* kUpdate = "/qix.svc.file.TaskRecordService/UpdateTaskRecordResult";
constexpr const char* kGet = "/qix.svc.file.TaskRecordService/GetTaskRecord";
constexpr const char* kList = "/qix.svc.file.TaskRecordService/ListTaskRecords";

// Parsing throws on malformed text, so a broken body ends the test instead of passing for a value.
// Objects compare equal whatever the order of their members.
boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

// Tasks that wait at one gate, without holding a thread, until the test opens it.
struct Held {
  testsupport::Gate gate;
  // Atomic because the tasks raise it on the pool's side while the test thread polls it.
  std::atomic<int> finished{0};

  // The task keeps a pointer to this object, so a Held has to outlive the tasks it made. A test
  // therefore opens the gate and waits for them to finish before it returns.
  app::Task Waiting(std::string record_id, int64_t rows = 0) {
    return {"export_user", std::move(record_id), [this, rows](const app::Ctx& ctx, app::RowCounter& counter) -> Status {
              // The rows are set ahead of the gate, so a task parked there already shows its
              // progress.
              counter.Set(rows);
              gate.Pass(ctx.fiber());
              // The last touch of this object: once the count is up, the task no longer needs it.
              ++finished;
              return {};
            }};
  }
};

struct Tasks : ::testing::Test {
  // Declared first because the client takes its port and the pool reference points into its
  // services. The test framework builds a new fixture for each test, so a test starts with an
  // empty pool.
  testsupport::TestStack stack;
  testsupport::HttpClient client{stack.port()};
  app::TaskPool& pool = *stack.svc().Tasks;

  // The envelope of the answer (code 500 comes with HTTP status 500).
  boost::json::value Post(const std::string& path, const std::string& body) {
    auto a = client.Request("POST", "/v2/user/import_export" + path,
                            {{"Content-Type", "application/json"}, {"X-Wuvo-Req-From", "BS-AdminPlatform"}}, body);
    // An answer with another status, or no answer, becomes null, and a later at() on that throws,
    // so a failed request can't pass unnoticed.
    return a && (a->status == 200 || a->status == 500) ? Json(a->body) : boost::json::value(nullptr);
  }
};

TEST_F(Tasks, PoolHoldsFiftyRunningOneHeldTwoHundredWaitingAndFailuresFreeTheirSlots) {
  // Fifty failing tasks in a row: their slots all come back.
  std::atomic<int> failed{0};
  // Exactly as many failures as there are slots: were even one slot lost, the fifty held tasks
  // below could not all reach their gate.
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(pool.Submit({"import_user", "f" + std::to_string(i), [&](const app::Ctx&, app::RowCounter&) -> Status {
                               ++failed;
                               return Fail(Error::Plain("broken"));
                             }}));
  // The count rises inside the task body, so a slot may still be on its way back when this
  // returns. The wait for fifty arrivals below absorbs that.
  ASSERT_TRUE(Eventually([&] { return failed == 50; }));

  // So fifty new tasks all get a slot.
  Held held;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.Submit(held.Waiting("r" + std::to_string(i))));
  // With all fifty parked here, an arrival count that is still 50 later proves that none of the
  // further tasks was started.
  ASSERT_TRUE(Eventually([&] { return held.gate.arrived() == 50; }));

  // One more is held for the next free slot, two hundred wait, and the one after is refused.
  for (int i = 0; i < 201; ++i) ASSERT_TRUE(pool.Submit(held.Waiting("q" + std::to_string(i)))) << i;
  // 50 running, 1 held and 200 waiting make 251 accepted tasks, so this is the 252nd.
  auto refused = pool.Submit(held.Waiting("over"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "task pool is full, please wait");
  EXPECT_EQ(held.gate.arrived(), 50);
  // An accepted task is known to the pool with 0 rows before its body has run; q200 is the last
  // one queued. A refused task leaves no entry, which reads as nullopt rather than 0.
  EXPECT_EQ(pool.RowsDone("q200"), 0);
  EXPECT_EQ(pool.RowsDone("over"), std::nullopt);

  held.gate.Open();
  // 251 is the 50 running tasks plus the 201 accepted after them, so no queued task is lost.
  ASSERT_TRUE(Eventually([&] { return held.finished == 251; }));
  // The entry goes away after the body has returned, hence the polling instead of a direct check.
  EXPECT_TRUE(Eventually([&] { return !pool.RowsDone("q200"); }));
}

TEST_F(Tasks, ConcurrentSubmittersFillThePoolExactlyAndNeverWait) {
  // The gate stays shut until the submitters are joined, so no slot comes free meanwhile. A Submit
  // that waited for room would hang the joins below.
  Held held;
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 8; ++t)
    submitters.emplace_back([&, t] {
      // The result of Submit chooses which of the two counters goes up. Thread and loop number
      // together keep the record ids distinct, such as "3-17".
      for (int i = 0; i < 100; ++i)
        (pool.Submit(held.Waiting(std::to_string(t) + "-" + std::to_string(i))) ? accepted : refused)++;
    });
  for (auto& s : submitters) s.join();
  // 8 threads with 100 submissions each make 800: 251 fit and 549 are refused. One task too many
  // under a race would show in both counts.
  EXPECT_EQ(accepted, 251);
  EXPECT_EQ(refused, 549);
  held.gate.Open();
  EXPECT_TRUE(Eventually([&] { return held.finished == 251; }));
}

TEST_F(Tasks, PoolStartsTasksInSubmissionOrder) {
  // A gate for each blocker, unlike the shared one in the other tests, so that a single slot can
  // be freed while 49 stay taken.
  std::vector<std::unique_ptr<Held>> blockers;
  for (int i = 0; i < 50; ++i) {
    blockers.push_back(std::make_unique<Held>());
    ASSERT_TRUE(pool.Submit(blockers.back()->Waiting("b" + std::to_string(i))));
  }
  // Every slot must be taken before the ordered tasks are submitted; otherwise several could run
  // side by side and their order would prove nothing.
  ASSERT_TRUE(Eventually([&] { return std::all_of(blockers.begin(), blockers.end(), [](auto& h) { return h->gate.arrived() == 1; }); }));

  // Guards the vector between the tasks that append to it and the test thread that polls its size.
  std::mutex mu;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(pool.Submit({"export_user", "o" + std::to_string(i), [&, i](const app::Ctx&, app::RowCounter&) -> Status {
                               std::lock_guard lock(mu);
                               order.push_back(i);
                               return {};
                             }}));
  // One slot comes free: the waiting tasks pass through it one after the other.
  blockers.front()->gate.Open();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return order.size() == 20;
  }));
  std::vector<int> want(20);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(order, want);
  // This lets the other 49 go; the first gate is simply opened again.
  for (auto& h : blockers) h->gate.Open();
  // The tasks point into the Held objects, which are destroyed with the vector when the test ends,
  // so each must have finished first.
  EXPECT_TRUE(Eventually([&] { return std::all_of(blockers.begin(), blockers.end(), [](auto& h) { return h->finished == 1; }); }));
}

TEST_F(Tasks, RecordsAreCreatedAndFinishedWithTheFailureTextCutOnACharacter) {
  stack.backend().On<pb::CreateTaskRecordRequest, pb::CreateTaskRecordResponse>(kCreate, [](const auto&, auto& resp) {
    resp.set_id("task-9");
    return grpc::Status::OK;
  });
  stack.backend().On<pb::UpdateTaskRecordResultRequest, google::protobuf::Empty>(kUpdate, [](const auto& req, auto&) {
    // Just the id "gone" is refused, so one handler serves both the successful updates and the
    // failing one at the end.
    return req.id() == "gone" ? FakeBackend::Error(44, 30201, "no such record") : grpc::Status::OK;
  });
  // The context is built by hand on the test's own thread, so the record functions are called
  // directly, without a route in between.
  http::RequestContext rc;
  rc.fiber = rt::Fiber::Thread();
  const app::Ctx ctx{stack.svc(), rc, {}};

  auto id = bulk::CreateTaskRecord(ctx, "export_user", R"({"user_filter":{}})");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "task-9");
  auto created = stack.backend().Requests<pb::CreateTaskRecordRequest>(kCreate).at(0);
  EXPECT_EQ(created.task_type(), "export_user");
  EXPECT_EQ(created.detail(), R"({"user_filter":{}})");

  // The limit is 300 bytes, not characters. 299 letters plus the three-byte 中 make 302, and a cut
  // at 300 would keep one byte of it, so the whole character goes and 299 remain. 298 letters plus
  // the two-byte é fill exactly 300, and just the z is dropped.
  const std::string a299(299, 'a');
  struct Case {
    std::optional<std::string> err;
    pb::TaskStatus status;
    std::string stored;
  } cases[] = {
      {std::nullopt, pb::Succeed, ""},
      {std::string(300, 'x'), pb::Failure, std::string(300, 'x')},
      {std::string(301, 'x'), pb::Failure, std::string(300, 'x')},
      {a299 + "中", pb::Failure, a299},                         // bytes 300 to 302: cut before it
      {a299.substr(1) + "é" + "z", pb::Failure, a299.substr(1) + "é"},  // ends exactly at byte 300
      {"短", pb::Failure, "短"},
  };
  for (const auto& c : cases) {
    // No error means success: the record then gets Succeed, an empty message and the file. An
    // error gives Failure and the text, and the test passes no file.
    std::optional<Error> err;
    if (c.err) err = Error::Plain(*c.err);
    ASSERT_TRUE(bulk::UpdateTaskRecord(ctx, "task-9", err, c.err ? "" : "file/1"));
    auto sent = stack.backend().Requests<pb::UpdateTaskRecordResultRequest>(kUpdate).back();
    EXPECT_EQ(sent.id(), "task-9");
    EXPECT_EQ(sent.status(), c.status);
    EXPECT_EQ(sent.error_msg(), c.stored) << sent.error_msg().size();
    EXPECT_EQ(sent.file_uri(), c.err ? "" : "file/1");
  }
  // A refusal by the service comes back to the caller as a backend error and is not swallowed.
  auto refused = bulk::UpdateTaskRecord(ctx, "gone", std::nullopt, "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().IsBackend());
}

TEST_F(Tasks, StatusShowsTheRecordAndOmitsMissingTimes) {
  stack.backend().On<pb::GetTaskRecordRequest, pb::GetTaskRecordResponse>(kGet, [](const auto& req, auto& resp) {
    if (req.id() == "nope") return FakeBackend::Error(40, 30001, "no such task");
    auto* t = resp.mutable_task();
    t->set_id(req.id());
    t->set_task_type("export_user");
    // Any other known id keeps the message's defaults, which is what the "fresh" case relies on.
    if (req.id() == "done") {
      t->set_detail("{}");
      t->set_status(pb::Failure);
      t->mutable_start_time()->set_seconds(1700000000);
      t->mutable_end_time()->set_seconds(1700000060);
      t->set_file_uri("file/1");
      t->set_error_msg("broken");
    }
    return grpc::Status::OK;
  });
  // The 2 is the number of the Failure status set above; times come out as plain seconds.
  EXPECT_EQ(Post("/get-task-status", R"({"task_id":"done"})").at("data"),
            Json(R"({"task":{"id":"done","task_type":"export_user","detail":"{}","status":2,"start_time":1700000000,)"
                 R"("end_time":1700000060,"file_uri":"file/1","error_msg":"broken"}})"));
  // Status stays in the answer even at 0, while the empty detail, times, file and error text are
  // left out.
  EXPECT_EQ(Post("/get-task-status", R"({"task_id":"fresh"})").at("data"),
            Json(R"({"task":{"id":"fresh","task_type":"export_user","status":0}})"));
  // An unknown id: the service's error through the generic mapping.
  auto unknown = Post("/get-task-status", R"({"task_id":"nope"})");
  EXPECT_EQ(unknown.at("code"), 30001);
  EXPECT_EQ(stack.backend().Requests<pb::GetTaskRecordRequest>(kGet).back().id(), "nope");
}

TEST_F(Tasks, ListPagesAllKindsInTheServicesOrder) {
  stack.backend().On<pb::ListTaskRecordsRequest, pb::ListTaskRecordsResponse>(kList, [](const auto&, auto& resp) {
    // Staged out of alphabetical order, so a route that sorted the tasks would be caught.
    resp.add_tasks()->set_id("b");
    resp.add_tasks()->set_id("a");
    resp.set_total(31);
    return grpc::Status::OK;
  });
  // The offset is (page_number - 1) * page_size, so page 3 of 10 starts at 20. Without paging, or
  // with an empty one, the first 20 are asked for.
  struct Case {
    const char* body;
    uint64_t offset, limit;
  } cases[] = {
      {"{}", 0, 20},
      {R"({"paging":{}})", 0, 20},
      {R"({"paging":{"page_number":3,"page_size":10}})", 20, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Post("/list-tasks", c.body).at("data"),
              Json(R"({"tasks":[{"id":"b","task_type":"","status":0},{"id":"a","task_type":"","status":0}],"total":31})"))
        << c.body;
    auto sent = stack.backend().Requests<pb::ListTaskRecordsRequest>(kList).back();
    EXPECT_EQ(sent.paging_config().offset(), c.offset) << c.body;
    EXPECT_EQ(sent.paging_config().limit(), c.limit) << c.body;
    // An empty type filter is what asks the service for tasks of all kinds.
    EXPECT_EQ(sent.task_types_size(), 0);
  }
  // Takes the place of the handler staged above for the same path.
  stack.backend().On<pb::ListTaskRecordsRequest, pb::ListTaskRecordsResponse>(kList, [](const auto&, auto&) {
    return FakeBackend::Error(7, 500, "database down");
  });
  EXPECT_EQ(Post("/list-tasks", "{}").at("code"), 500);
}

TEST_F(Tasks, ProgressIsShownWhileATaskRuns) {
  // The record carries no progress, so a rows_done in the answer can come from the pool alone.
  stack.backend().On<pb::GetTaskRecordRequest, pb::GetTaskRecordResponse>(kGet, [](const auto& req, auto& resp) {
    resp.mutable_task()->set_id(req.id());
    return grpc::Status::OK;
  });
  stack.backend().On<pb::ListTaskRecordsRequest, pb::ListTaskRecordsResponse>(kList, [](const auto&, auto& resp) {
    resp.add_tasks()->set_id("running");
    // This task was never submitted to the pool here, so it must be listed without a row count.
    resp.add_tasks()->set_id("elsewhere");
    resp.set_total(2);
    return grpc::Status::OK;
  });
  Held held;
  ASSERT_TRUE(pool.Submit(held.Waiting("running", 7)));
  ASSERT_TRUE(Eventually([&] { return held.gate.arrived() == 1 && pool.RowsDone("running") == 7; }));

  EXPECT_EQ(Post("/get-task-status", R"({"task_id":"running"})").at("data").at("task").at("rows_done"), 7);
  auto listed = Post("/list-tasks", "{}").at("data").at("tasks").as_array();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].at("rows_done"), 7);
  EXPECT_FALSE(listed[1].as_object().contains("rows_done"));

  held.gate.Open();
  // The pool has to drop its entry first; a request sent earlier could still show the progress.
  ASSERT_TRUE(Eventually([&] { return !pool.RowsDone("running"); }));
  EXPECT_FALSE(Post("/get-task-status", R"({"task_id":"running"})").at("data").at("task").as_object().contains("rows_done"));
}

}  // namespace
}  // namespace ubff
