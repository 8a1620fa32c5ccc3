/*
 * Runs stackful coroutines on I/O threads that share one io_context, with a separate thread pool
 * for CPU-heavy jobs. SpawnOn builds a Fiber around the coroutine's yield context; Suspend and
 * SuspendUntil take that Fiber, park the coroutine and hand out a Resume that posts it back to its
 * own strand. Given a plain thread's Fiber, they block on a latch instead. A count of live
 * coroutines serves Drain, heartbeats serve Stuck, and Abandoned flags cut short the waits made
 * through SuspendUntil.
 */
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/context/fiber.hpp>  // forced_unwind, from whichever context backend is in use
#include <boost/context/fixedsize_stack.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"
#include "rt/asio_runtime.h"

namespace ubff::rt {

namespace asio = boost::asio;

namespace {

// Deep enough for protobuf, ICU, PCRE2 and fmt below an operation, and for the deepest group rule
// the reader takes; the pages a coroutine never touches cost no memory. AddressSanitizer's
// redzones make every frame several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackBytes = 1024 * 1024;
#else
constexpr std::size_t kStackBytes = 256 * 1024;
#endif

// hardware_concurrency may report 0 when it cannot tell, hence the floor of 1. On 8 cores, n = 0
// gives 8 and n = 3 gives 3.
int OrCores(int n) { return n > 0 ? n : static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// How often an I/O thread that runs only short handlers, or none, comes round to its heartbeat.
constexpr auto kBeatEvery = std::chrono::milliseconds(100);

int64_t Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

// An exception out of a plain handler would end its thread and with it the process: it is
// logged, and the thread goes on serving. Between handlers the thread notes that it lives in
// `beat`, so that one held by a handler shows as stuck.
void RunLogged(asio::io_context& ioc, std::atomic<int64_t>& beat) {
  // After a throw is logged, the next turn calls run_for again, which Asio allows without a
  // restart; only a stopped io_context leads to the return.
  for (;;) {
    try {
      while (!ioc.stopped()) {
        beat.store(Ticks(Clock::now()), std::memory_order_relaxed);
        ioc.run_for(kBeatEvery);
      }
      return;
    } catch (const std::exception& e) {
      logging::Write(logging::Level::Error, "I/O handler failed", {{"error", e.what()}});
    }
  }
}

using Handler = asio::async_result<asio::yield_context, void()>::handler_type;

// A plain thread's wait: a latch opened by Resume.
struct Latch {
  std::mutex mu;
  std::condition_variable opened;
  bool open = false;
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    opened.notify_all();
  }
  // False only when the deadline passes with the latch still shut. An Open that comes before the
  // wait is not lost, because `open` stays true. time_point::max() means no deadline.
  bool WaitUntil(Clock::time_point deadline) {
    std::unique_lock lock(mu);
    if (deadline == Clock::time_point::max()) {
      opened.wait(lock, [this] { return open; });
      return true;
    }
    return opened.wait_until(lock, deadline, [this] { return open; });
  }
};

// A coroutine's wait with a deadline. Every member is touched on the coroutine's strand only.
struct TimedWait {
  explicit TimedWait(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  std::optional<Handler> handler;
  bool done = false;
  bool timed_out = false;

  // The timer, an abandonment and a Resume can all end up here: the first wins and `done` turns
  // the rest away. The check is needed even after timer.cancel(), which cannot recall a completion
  // already queued. The state is settled before h(), because h() runs the coroutine on from its
  // wait.
  void Finish(bool by_timer) {
    if (done) return;
    done = true;
    timed_out = by_timer;
    timer.cancel();
    Handler h = std::move(*handler);
    handler.reset();
    h();
  }
};

}  // namespace

struct Abandoned::State {
  std::mutex mu;
  bool set = false;
  uint64_t next = 0;
  std::map<uint64_t, std::function<void()>> watchers;
};

Abandoned Abandoned::Settable() {
  Abandoned a;
  a.state_ = std::make_shared<State>();
  return a;
}

// Watchers are swapped out under the lock and run after its release, so one of them may use this
// same flag without deadlock. An Unwatch on another thread can therefore return while its watcher
// is still about to run: a watcher must own what it touches, as those in SuspendUntil do through
// shared pointers.
void Abandoned::Set() const {
  if (!state_) return;
  std::map<uint64_t, std::function<void()>> watchers;
  {
    std::lock_guard lock(state_->mu);
    if (state_->set) return;
    state_->set = true;
    watchers.swap(state_->watchers);
  }
  for (auto& [_, w] : watchers) w();
}

bool Abandoned::IsSet() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->set;
}

uint64_t Abandoned::Watch(std::function<void()> on_set) const {
  if (!state_) return 0;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->set) {
      state_->watchers.emplace(++state_->next, std::move(on_set));
      return state_->next;
    }
  }
  // Reached only when the flag was already set, with on_set not yet moved from. This catches a
  // flag set between a caller's IsSet and its Watch.
  on_set();
  return 0;
}

void Abandoned::Unwatch(uint64_t id) const {
  if (!state_ || id == 0) return;
  std::lock_guard lock(state_->mu);
  state_->watchers.erase(id);
}

// Keeping the pointer as const void* spares fiber.h any Asio type. It points at the yield_context
// parameter of the running coroutine, so a Fiber must not be used once its body has returned, and
// Yield requires IsCoroutine().
struct FiberAccess {
  static Fiber Make(const asio::yield_context* yield, Runtime* runtime, Clock::time_point deadline, Abandoned abandoned) {
    Fiber f;
    f.yield_ = yield;
    f.runtime_ = runtime;
    f.deadline_ = deadline;
    f.abandoned_ = std::move(abandoned);
    return f;
  }
  static const asio::yield_context& Yield(const Fiber& f) { return *static_cast<const asio::yield_context*>(f.yield_); }
  static const Abandoned& AbandonedOf(const Fiber& f) { return f.abandoned_; }
};

struct Runtime::Impl {
  explicit Impl(RuntimeOptions o)
      : threads_wanted(OrCores(o.io_threads)), ioc(threads_wanted), work(asio::make_work_guard(ioc)),
        compute(static_cast<std::size_t>(OrCores(o.compute_threads))),
        beats(static_cast<std::size_t>(threads_wanted)) {}

  void Enter() {
    std::lock_guard lock(mu);
    ++live;
  }
  void Leave() {
    std::lock_guard lock(mu);
    if (--live == 0) idle.notify_all();
  }

  const int threads_wanted;
  asio::io_context ioc;
  // Keeps the io_context from stopping when it runs out of handlers, which would make RunLogged
  // return and end the threads.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  asio::thread_pool compute;
  std::vector<std::atomic<int64_t>> beats;  // each I/O thread's last heartbeat, in Clock ticks
  mutable std::mutex mu;
  std::condition_variable idle;
  int live = 0;
  const Abandoned all = Abandoned::Settable();  // what AbandonAll sets
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {
  for (int i = 0; i < impl_->threads_wanted; ++i) {
    auto& beat = impl_->beats[static_cast<std::size_t>(i)];
    // Stored before the thread exists, so that Stuck does not take a thread not yet scheduled for
    // a held one. The reference stays valid because beats is never resized.
    beat.store(Ticks(Clock::now()));
    impl_->threads.emplace_back([this, &beat] { RunLogged(impl_->ioc, beat); });
  }
}

Runtime::~Runtime() {
  impl_->work.reset();
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->compute.join();
}

int Runtime::io_threads() const { return impl_->threads_wanted; }

std::vector<int> Runtime::Stuck(Clock::duration bound) const {
  std::vector<int> stuck;
  // An idle thread beats about every 100 ms, so `bound` must be well above that. With 2 s, a beat
  // 2.5 s old is reported and one 0.1 s old is not; with 50 ms an idle thread could be listed.
  const int64_t since = Ticks(Clock::now() - bound);
  for (std::size_t i = 0; i < impl_->beats.size(); ++i)
    if (impl_->beats[i].load(std::memory_order_relaxed) < since) stuck.push_back(static_cast<int>(i));
  return stuck;
}

int Runtime::Live() const {
  std::lock_guard lock(impl_->mu);
  return impl_->live;
}

bool Runtime::Drain(Clock::time_point deadline) {
  std::unique_lock lock(impl_->mu);
  return impl_->idle.wait_until(lock, deadline, [this] { return impl_->live == 0; });
}

void Runtime::AbandonAll() { impl_->all.Set(); }

void Runtime::PostCompute(std::function<void()> job) {
  asio::post(impl_->compute, [job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      logging::Write(logging::Level::Error, "compute job failed", {{"error", e.what()}});
    } catch (...) {
      logging::Write(logging::Level::Error, "compute job failed");
    }
  });
}

void Runtime::Spawn(std::string name, std::function<void(const Fiber&)> body, Clock::time_point deadline) {
  SpawnOn(*this, NewStrand(*this), std::move(name), std::move(body), deadline);
}

asio::io_context& IoContext(Runtime& runtime) { return runtime.impl().ioc; }

Executor NewStrand(Runtime& runtime) { return asio::make_strand(runtime.impl().ioc); }

void SpawnOn(Runtime& runtime, const Executor& executor, std::string name, std::function<void(const Fiber&)> body,
             Clock::time_point deadline, Abandoned abandoned) {
  // Counted before the coroutine is handed to Asio, so that Drain cannot see zero while one still
  // waits for its first turn.
  runtime.impl().Enter();
  if (!abandoned) abandoned = runtime.impl().all;
  asio::spawn(
      executor, std::allocator_arg, boost::context::fixedsize_stack(kStackBytes),
      [&runtime, name = std::move(name), body = std::move(body), deadline,
       abandoned = std::move(abandoned)](asio::yield_context yield) {
        struct Counted {
          Runtime& r;
          ~Counted() { r.impl().Leave(); }
        } counted{runtime};
        const Fiber fiber = FiberAccess::Make(&yield, &runtime, deadline, abandoned);
        try {
          body(fiber);
        } catch (const boost::context::detail::forced_unwind&) {
          throw;  // the coroutine is being torn down: let it unwind
        } catch (const std::exception& e) {
          logging::Write(logging::Level::Error, "coroutine failed", {{"name", name}, {"error", e.what()}});
        } catch (...) {
          logging::Write(logging::Level::Error, "coroutine failed", {{"name", name}});
        }
      },
      asio::detached);
}

void Suspend(const Fiber& fiber, const std::function<void(Resume)>& start) {
  if (!fiber.IsCoroutine()) {
    auto latch = std::make_shared<Latch>();
    start([latch] { latch->Open(); });
    latch->WaitUntil(Clock::time_point::max());
    return;
  }
  asio::async_initiate<const asio::yield_context&, void()>(
      [&start](Handler handler) {
        // Handler can only be moved, while a std::function must be copyable, hence the shared
        // slot. The Resume posts instead of calling the handler, since it may run on any thread or
        // inside `start`. A second Resume would find the slot emptied, which is why only one call
        // is allowed.
        auto slot = std::make_shared<std::optional<Handler>>(std::move(handler));
        start([slot] {
          auto ex = asio::get_associated_executor(**slot);
          asio::post(ex, [slot] {
            Handler h = std::move(**slot);
            slot->reset();
            h();
          });
        });
      },
      FiberAccess::Yield(fiber));
}

bool SuspendUntil(const Fiber& fiber, Clock::time_point deadline, const std::function<void(Resume)>& start) {
  if (fiber.IsAbandoned()) return false;
  const Abandoned& abandoned = FiberAccess::AbandonedOf(fiber);
  if (!fiber.IsCoroutine()) {
    auto latch = std::make_shared<Latch>();
    auto gave_up = std::make_shared<std::atomic<bool>>(false);
    const uint64_t watch = abandoned.Watch([latch, gave_up] {
      *gave_up = true;
      latch->Open();
    });
    start([latch] { latch->Open(); });
    // An abandonment outweighs a Resume that came as well. The latch is shared because a late
    // Resume may still open it after this call has returned.
    const bool resumed = latch->WaitUntil(deadline) && !*gave_up;
    abandoned.Unwatch(watch);
    return resumed;
  }
  const auto& yield = FiberAccess::Yield(fiber);
  auto wait = std::make_shared<TimedWait>(yield.get_executor());
  uint64_t watch = 0;
  asio::async_initiate<const asio::yield_context&, void()>(
      [&start, &wait, &watch, &abandoned, deadline](Handler handler) {
        wait->handler.emplace(std::move(handler));
        if (deadline != Clock::time_point::max()) {
          wait->timer.expires_at(deadline);
          wait->timer.async_wait([wait](boost::system::error_code ec) {
            if (!ec) wait->Finish(true);
          });
        }
        // Given up like a time-out, on the strand.
        watch = abandoned.Watch([wait] { asio::post(wait->timer.get_executor(), [wait] { wait->Finish(true); }); });
        // This runs on the coroutine's strand and Finish is posted to the same strand, so even a
        // Resume called within `start` takes effect only after this initiation has returned and is
        // done with the captured references.
        start([wait] {
          asio::post(wait->timer.get_executor(), [wait] { wait->Finish(false); });
        });
      },
      yield);
  abandoned.Unwatch(watch);
  // With a deadline 200 ms ahead, a Resume at 150 ms gives true; by 250 ms the timer has won, the
  // answer was false, and the late Finish does nothing.
  return !wait->timed_out;
}

void SleepUntil(const Fiber& fiber, Clock::time_point deadline) {
  if (!fiber.IsCoroutine()) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  asio::steady_timer timer(FiberAccess::Yield(fiber).get_executor(), deadline);
  boost::system::error_code ec;
  timer.async_wait(FiberAccess::Yield(fiber)[ec]);
}

}  // namespace ubff::rt
