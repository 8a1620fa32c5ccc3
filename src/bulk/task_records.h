// The durable record of each background task, kept by the task-record service: created by the
// route that queues the task, finished once by the task with its outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/ctx.h"
#include "base/result.h"

namespace ubff::bulk {

// The longest failure text a record keeps, in bytes.
inline constexpr std::size_t kTaskErrorBytes = 300;

// A new record of `task_type` with `detail`; its id, or the service's error unchanged.
Result<std::string> CreateTaskRecord(const app::Ctx& ctx, std::string_view task_type, std::string_view detail);

// Finishes the record: Succeed, or Failure with the text of `task_err` cut to at most 300 bytes
// (never inside a UTF-8 character); `file_uri` as given. `ctx` is the task's own, not a request's.
Status UpdateTaskRecord(const app::Ctx& ctx, const std::string& id, const std::optional<Error>& task_err,
                        const std::string& file_uri);

}  // namespace ubff::bulk
