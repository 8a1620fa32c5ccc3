// How clients follow their background tasks: one task record, or a page of all of them, with the
// progress of those this process is still running.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/common_types.h"
#include "app/ctx.h"
#include "base/result.h"
#include "http/record.h"
#include "qix/svc/file/task_record.pb.h"

namespace ubff::bulk {

// The client's view of a task record.
struct TaskView {
  std::string id;
  std::string task_type;
  std::string detail;
  int32_t status = 0;  // qix::svc::file::TaskStatus: 0 running, 1 succeeded, 2 failed
  int64_t start_time = 0;
  int64_t end_time = 0;
  std::string file_uri;
  std::string error_msg;
  // Rows done so far, while the task is queued or running in this process; absent otherwise.
  std::optional<int64_t> rows_done;
};
constexpr auto Fields(const TaskView*) {
  using T = TaskView;
  return std::tuple{rec::Json("id", &T::id).OmitEmpty(),
                    rec::Json("task_type", &T::task_type),
                    rec::Json("detail", &T::detail).OmitEmpty(),
                    rec::Json("status", &T::status),
                    rec::Json("start_time", &T::start_time).OmitEmpty(),
                    rec::Json("end_time", &T::end_time).OmitEmpty(),
                    rec::Json("file_uri", &T::file_uri).OmitEmpty(),
                    rec::Json("error_msg", &T::error_msg).OmitEmpty(),
                    rec::Json("rows_done", &T::rows_done).OmitEmpty()};
}

struct GetTaskStatusRequest {
  std::string task_id;
};
constexpr auto Fields(const GetTaskStatusRequest*) {
  return std::tuple{rec::Json("task_id", &GetTaskStatusRequest::task_id)};
}

struct GetTaskStatusResponse {
  TaskView task;
};
constexpr auto Fields(const GetTaskStatusResponse*) {
  return std::tuple{rec::Json("task", &GetTaskStatusResponse::task)};
}

struct ListTasksRequest {
  std::optional<app::Paging> paging;  // absent: the first page of 20
};
constexpr auto Fields(const ListTasksRequest*) {
  return std::tuple{rec::Json("paging", &ListTasksRequest::paging).Optional().OmitEmpty()};
}

struct ListTasksResponse {
  std::vector<TaskView> tasks;  // in the service's order
  int64_t total = 0;
};
constexpr auto Fields(const ListTasksResponse*) {
  return std::tuple{rec::Json("tasks", &ListTasksResponse::tasks), rec::Json("total", &ListTasksResponse::total)};
}

// Field by field, times as whole seconds (0 when absent), rows_done from the task pool.
TaskView PbTaskRecord2Task(const app::Ctx& ctx, const qix::svc::file::TaskRecord& record);

Result<GetTaskStatusResponse> GetTaskStatus(const app::Ctx& ctx, const GetTaskStatusRequest& req);
Result<ListTasksResponse> ListTasks(const app::Ctx& ctx, const ListTasksRequest& req);

}  // namespace ubff::bulk
