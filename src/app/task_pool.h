// The process-wide pool of background tasks (imports and exports): 50 run slots, one task held
// by the dispatcher while every slot is taken, and room for 200 more waiting in line. A task runs
// as a coroutine of the runtime with a context of its own (its own trace id, no deadline, no
// request behind it), so it outlives the request that queued it. Tasks get their slot in the
// order they were submitted; a task frees its slot when it ends, however it ends.
// Thread safety: every member may be called from any thread; Submit never waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ctx.h"
#include "base/result.h"
#include "rt/runtime.h"

namespace ubff::app {

inline constexpr std::size_t kTaskRunSlots = 50;
inline constexpr std::size_t kTaskQueueRoom = 200;
inline constexpr std::string_view kTaskPoolFull = "task pool is full, please wait";

// How far a task has come, in rows; read by the task-status routes while the task is queued or
// running. Thread-safe.
class RowCounter {
 public:
  void Set(int64_t rows_done) { rows_.store(rows_done, std::memory_order_relaxed); }
  int64_t Get() const { return rows_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> rows_{0};
};

struct Task {
  std::string Name;       // "export_user", "import_organization", ...: shown in the log lines
  std::string record_id;  // the task record whose progress this task reports
  std::function<Status(const Ctx& ctx, RowCounter& rows)> DoFunc;
};

class TaskPool {
 public:
  // Tasks run on `runtime` with `svc` as their service context; both outlive the pool's tasks.
  TaskPool(const ServiceContext& svc, rt::Runtime& runtime);
  // Tasks still waiting are dropped; running ones finish on their own.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the task, or refuses it at once with kTaskPoolFull when the pool holds 50 running, one
  // held and 200 waiting. One step: no caller ever waits for room.
  Status Submit(Task task);

  // The rows done so far by the queued or running task of `record_id`; nothing when this process
  // has no such task.
  std::optional<int64_t> RowsDone(const std::string& record_id) const;

  // How many tasks run, are held by the dispatcher and wait in line now.
  struct Load {
    std::size_t running = 0;
    std::size_t held = 0;
    std::size_t queued = 0;
  };
  Load Now() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ubff::app
