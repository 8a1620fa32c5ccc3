// The flow of control that waits for a backend: a stackful coroutine of the runtime (a request,
// an audit event, a background task) or, outside the runtime, a plain thread (start-up, tests,
// the stand-in backends). Waiting suspends a coroutine and leaves its I/O thread free; only a
// plain thread ever blocks. A Fiber also carries the deadline of the work it does, whether that
// work was abandoned, and the trace it belongs to (its backend calls and Redis commands do too).
// Thread safety: a Fiber is a small value used by the coroutine or thread it names; copies may
// go to other code on that same flow of control only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/trace_context.h"

namespace ubff::rt {

using Clock = std::chrono::steady_clock;

class Runtime;

// Resumes a suspended fiber. Call it at most once, from any thread.
using Resume = std::function<void()>;

// Set when the work of a fiber is given up (its client went away, the process is stopping): the
// fiber's waits in progress end at once, and its later waits do not start.
// Thread safety: Set, IsSet, Watch and Unwatch may be called from any thread.
class Abandoned {
 public:
  // A flag that can be set; a default-constructed Abandoned is never set.
  static Abandoned Settable();

  void Set() const;
  bool IsSet() const;
  // Whether this one can be set at all.
  explicit operator bool() const { return state_ != nullptr; }
  // Calls `on_set` when the flag is set (at once when it is already set); the id undoes it.
  uint64_t Watch(std::function<void()> on_set) const;
  void Unwatch(uint64_t id) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Fiber {
 public:
  // A plain thread outside the runtime: its waits block it. Never used on an I/O thread.
  static Fiber Thread(Clock::time_point deadline = Clock::time_point::max()) {
    Fiber f;
    f.deadline_ = deadline;
    return f;
  }

  Clock::time_point deadline() const { return deadline_; }
  // The same flow of control with another deadline.
  Fiber WithDeadline(Clock::time_point deadline) const {
    Fiber f = *this;
    f.deadline_ = deadline;
    return f;
  }
  // The same flow of control, abandoned when `abandoned` is set.
  Fiber WithAbandon(Abandoned abandoned) const {
    Fiber f = *this;
    f.abandoned_ = std::move(abandoned);
    return f;
  }
  // The same flow of control, working for `trace`.
  Fiber WithTrace(std::shared_ptr<const tracing::Context> trace) const {
    Fiber f = *this;
    f.trace_ = std::move(trace);
    return f;
  }
  // The trace of the work; null when it has none.
  const tracing::Context* trace() const { return trace_.get(); }
  std::string_view trace_id() const { return trace_ ? std::string_view(trace_->trace_id) : std::string_view(); }
  std::string_view span_id() const { return trace_ ? std::string_view(trace_->span_id) : std::string_view(); }
  bool IsCoroutine() const { return yield_ != nullptr; }
  bool IsAbandoned() const { return abandoned_.IsSet(); }
  const Abandoned& abandoned() const { return abandoned_; }
  // The runtime of a coroutine; null for a plain thread.
  Runtime* runtime() const { return runtime_; }

 private:
  friend struct FiberAccess;
  const void* yield_ = nullptr;  // the coroutine's yield context
  Runtime* runtime_ = nullptr;
  Clock::time_point deadline_ = Clock::time_point::max();
  Abandoned abandoned_;
  std::shared_ptr<const tracing::Context> trace_;
};

// Suspends the fiber until the Resume handed to `start` is called. `start` runs once the fiber
// is suspended, so that Resume may be called at once, from any thread.
void Suspend(const Fiber& fiber, const std::function<void(Resume)>& start);

// As Suspend, but gives up at `deadline` (or at once when the fiber is abandoned): then false,
// and a Resume that comes later does nothing.
bool SuspendUntil(const Fiber& fiber, Clock::time_point deadline, const std::function<void(Resume)>& start);

// Sleeps until `deadline` (a test and back-off helper; never holds a thread in a coroutine).
void SleepUntil(const Fiber& fiber, Clock::time_point deadline);

}  // namespace ubff::rt
