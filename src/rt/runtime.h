// The runtime every request and background task runs on: a few I/O threads that run stackful
// coroutines, and a small compute pool for CPU-heavy steps. Nothing that runs on an I/O thread
// may block it: backend calls and Redis commands suspend their coroutine instead.
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "rt/fiber.h"
#include "rt/pending.h"

namespace ubff::rt {

struct RuntimeOptions {
  int io_threads = 0;       // 0: as many as cores
  int compute_threads = 0;  // 0: as many as cores
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops the threads; coroutines still suspended then are unwound.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `body` as a coroutine of its own. An exception that escapes it is logged under `name`.
  // AbandonAll gives it up.
  void Spawn(std::string name, std::function<void(const Fiber&)> body,
             Clock::time_point deadline = Clock::time_point::max());

  // Waits until no coroutine runs any more, at most until `deadline`; false when some still do.
  bool Drain(Clock::time_point deadline);
  // Gives up every coroutine spawned without an Abandoned of its own (audit events, tasks): their
  // waits end now, and the later ones do not start. For stopping.
  void AbandonAll();
  // The coroutines that have started and not yet finished.
  int Live() const;

  // Runs `job` on the compute pool.
  void PostCompute(std::function<void()> job);

  int io_threads() const;
  // The I/O threads (numbered from 0) held by one handler for longer than `bound`: stuck.
  std::vector<int> Stuck(Clock::duration bound) const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs a CPU-heavy step off the I/O threads and waits for its value. On a plain thread it runs
// in place. An exception the step throws is thrown again in the waiting fiber: it must neither
// end a pool thread nor leave the fiber waiting.
template <class F>
auto Compute(const Fiber& fiber, F&& job) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (!fiber.runtime()) return job();
  struct Done {
    std::optional<R> value;
    std::exception_ptr error;
  };
  Pending<Done> done;
  fiber.runtime()->PostCompute([done, job = std::forward<F>(job)]() mutable {
    try {
      done.Settle(Done{job(), nullptr});
    } catch (...) {
      done.Settle(Done{std::nullopt, std::current_exception()});
    }
  });
  Done d = done.Await(fiber);
  if (d.error) std::rethrow_exception(d.error);
  return std::move(*d.value);
}

}  // namespace ubff::rt
