/*
 * Keeps task records in a map under a reader-writer lock. Creating one assigns the next number as
 * its id and marks it Running; a later update fills in the outcome and the end time. The two reads
 * copy records into the response while holding the shared lock, so no pointer into the map is used
 * after it is released.
 */
#include "devbackend/lib/platform/task_record_backend.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "devbackend/lib/directory/ids.h"
#include "devbackend/lib/directory/now.h"
#include "devbackend/lib/directory/paging.h"
#include "devbackend/lib/errors.h"
#include "qix/svc/user/common.pb.h"

namespace ubff::devbackend {
namespace {

namespace file = qix::svc::file;
using qix::svc::user::ErrorCode;

constexpr int32_t kParamsWrong = 30001;

grpc::Status NotFound(const grpc::ServerContext& ctx) {
  return BackendError(ctx, ErrorCode::ErrWrongParams, kParamsWrong, "task record not found", "任务记录不存在",
                      grpc::StatusCode::NOT_FOUND);
}

}  // namespace

grpc::Status TaskRecordBackend::CreateTaskRecord(grpc::ServerContext* ctx, const file::CreateTaskRecordRequest* req,
                                                 file::CreateTaskRecordResponse* resp) {
  if (req->task_type().empty()) {
    return BackendError(*ctx, ErrorCode::ErrWrongParams, kParamsWrong, "task type is required", "任务类型不能为空",
                        grpc::StatusCode::INVALID_ARGUMENT);
  }
  file::TaskRecord record;
  record.set_task_type(req->task_type());
  record.set_detail(req->detail());
  record.set_status(file::Running);
  *record.mutable_start_time() = Now();
  // The record is built before the lock is taken, which keeps the locked part short; two calls at
  // once may therefore get start times in the opposite order to their ids.
  std::unique_lock lock(mu_);
  // Incremented under the lock, so no two records share an id; the first is 1.
  const uint64_t id = ++last_id_;
  record.set_id(std::to_string(id));
  records_.emplace(id, std::move(record));
  resp->set_id(std::to_string(id));
  return grpc::Status::OK;
}

grpc::Status TaskRecordBackend::UpdateTaskRecordResult(grpc::ServerContext* ctx,
                                                       const file::UpdateTaskRecordResultRequest* req,
                                                       google::protobuf::Empty*) {
  const auto id = ParseId(req->id());
  std::unique_lock lock(mu_);
  // An id that does not parse is answered like an unknown one.
  auto it = id ? records_.find(*id) : records_.end();
  if (it == records_.end()) return NotFound(*ctx);
  file::TaskRecord& record = it->second;
  // Overwrites all three fields whatever the record held: an empty file_uri or error_msg clears
  // the old one, and a repeated update moves the end time.
  record.set_status(req->status());
  record.set_file_uri(req->file_uri());
  record.set_error_msg(req->error_msg());
  *record.mutable_end_time() = Now();
  return grpc::Status::OK;
}

grpc::Status TaskRecordBackend::GetTaskRecord(grpc::ServerContext* ctx, const file::GetTaskRecordRequest* req,
                                              file::GetTaskRecordResponse* resp) {
  const auto id = ParseId(req->id());
  std::shared_lock lock(mu_);
  auto it = id ? records_.find(*id) : records_.end();
  if (it == records_.end()) return NotFound(*ctx);
  *resp->mutable_task() = it->second;
  return grpc::Status::OK;
}

grpc::Status TaskRecordBackend::ListTaskRecords(grpc::ServerContext*, const file::ListTaskRecordsRequest* req,
                                                file::ListTaskRecordsResponse* resp) {
  const auto& types = req->task_types();
  std::vector<const file::TaskRecord*> matches;
  std::shared_lock lock(mu_);
  // Ids only grow, so walking the map backwards gives the newest first. The pointers collected
  // here rely on the lock staying held until the copies are made.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if (types.empty() || std::find(types.begin(), types.end(), it->second.task_type()) != types.end()) {
      matches.push_back(&it->second);
    }
  }
  for (const auto* r : PageOf(matches, req->paging_config())) *resp->add_tasks() = *r;
  // Counts all matches, not just the page returned.
  resp->set_total(static_cast<int64_t>(matches.size()));
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
