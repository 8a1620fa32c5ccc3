/*
 * Answers clients' questions about background tasks by asking the task-record service and turning
 * its protobuf records into the JSON-ready view. A single lookup and a listing share one
 * conversion, so a task looks the same in both. Stored fields come from the service, while live
 * row progress comes from this process's task pool. A failed call passes its error on unchanged.
 */
#include "bulk/task_status.h"

#include "app/service_context.h"
#include "app/task_pool.h"
#include "qix/svc/file/task_record.grpc.pb.h"

namespace ubff::bulk {

namespace pb = qix::svc::file;

TaskView PbTaskRecord2Task(const app::Ctx& ctx, const pb::TaskRecord& record) {
  TaskView out;
  out.id = record.id();
  out.task_type = record.task_type();
  out.detail = record.detail();
  out.status = record.status();
  // Just the seconds field is taken, so 12 s plus 900 ms reads as 12.
  out.start_time = record.has_start_time() ? record.start_time().seconds() : 0;
  out.end_time = record.has_end_time() ? record.end_time().seconds() : 0;
  out.file_uri = record.file_uri();
  out.error_msg = record.error_msg();
  // Without a task pool rows_done stays absent, which is different from 0 rows done.
  if (ctx.svc.Tasks) out.rows_done = ctx.svc.Tasks->RowsDone(record.id());
  return out;
}

Result<GetTaskStatusResponse> GetTaskStatus(const app::Ctx& ctx, const GetTaskStatusRequest& req) {
  pb::GetTaskRecordRequest call;
  call.set_id(req.task_id);
  auto resp = ctx.svc.TaskRecordRpc->Call(ctx.call, &pb::TaskRecordService::Stub::async::GetTaskRecord, call);
  if (!resp) return Fail(resp.error());
  return GetTaskStatusResponse{PbTaskRecord2Task(ctx, resp->task())};
}

Result<ListTasksResponse> ListTasks(const app::Ctx& ctx, const ListTasksRequest& req) {
  auto paging = app::ToPagingConfig(req.paging);
  // Unusable paging ends the request here, before a call to the service is spent on it.
  if (!paging) return Fail(paging.error());
  pb::ListTaskRecordsRequest call;
  *call.mutable_paging_config() = std::move(*paging);
  auto resp = ctx.svc.TaskRecordRpc->Call(ctx.call, &pb::TaskRecordService::Stub::async::ListTaskRecords, call);
  if (!resp) return Fail(resp.error());
  ListTasksResponse out;
  // The service's own figure, not a count of the tasks on this page.
  out.total = resp->total();
  out.tasks.reserve(resp->tasks_size());
  for (const auto& record : resp->tasks()) out.tasks.push_back(PbTaskRecord2Task(ctx, record));
  return out;
}

}  // namespace ubff::bulk
