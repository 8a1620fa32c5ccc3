// The runtime's waiting primitives, on coroutines and on plain threads.
#include "rt/runtime.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rt/asio_runtime.h"
#include "support/eventually.h"

namespace ubff::rt {
namespace {

using namespace std::chrono_literals;

// Checks that waits on the runtime end when they should and with the right result: by a value, a
// deadline, an abandoned flag or an exception. The tests Spawn coroutines that write into locals
// of the test, then call Drain, which has to succeed before those locals are read or go away. With
// a single I/O thread and a single compute thread, as in the later tests, a thread that died or
// stayed blocked would stall the work behind it. Waits on Fiber::Thread() put the same primitives
// to work on plain threads.
TEST(Runtime, ValuesSettledOnOtherThreadsResumeTheirOwnCoroutines) {
  constexpr int kCoroutines = 2000;
  Runtime runtime({.io_threads = 2, .compute_threads = 1});
  std::vector<Pending<int>> slots(kCoroutines);
  // -1 is not among the settled values (0 to 1999), so an element left unwritten shows.
  std::vector<int> got(kCoroutines, -1);
  std::atomic<int> suspended{0};
  for (int i = 0; i < kCoroutines; ++i) {
    runtime.Spawn("waiter", [&, i](const Fiber& f) {
      ++suspended;
      got[i] = slots[i].Await(f);
    });
  }
  // Settled from plain threads, some before their coroutine waits, some after.
  std::thread a([&] { for (int i = 0; i < kCoroutines; i += 2) slots[i].Settle(i); });
  std::thread b([&] { for (int i = 1; i < kCoroutines; i += 2) slots[i].Settle(i); });
  a.join();
  b.join();
  ASSERT_TRUE(runtime.Drain(Clock::now() + 10s));
  for (int i = 0; i < kCoroutines; ++i) EXPECT_EQ(got[i], i);
  EXPECT_EQ(suspended, kCoroutines);
}

TEST(Runtime, AWaitWithADeadlineGivesUpAndALateValueIsDropped) {
  Runtime runtime({.io_threads = 1, .compute_threads = 1});
  Pending<int> never;
  Pending<int> late;
  // Starts as 0 rather than empty, so the nullopt expected below has to come from a wait that gave
  // up.
  std::optional<int> from_never = 0;
  std::optional<int> from_late = 0;
  std::atomic<bool> timed_out{false};
  runtime.Spawn("waiter", [&](const Fiber& f) {
    from_never = never.AwaitUntil(f, Clock::now() + 50ms);
    from_late = late.AwaitUntil(f, Clock::now() + 50ms);
    timed_out = true;
    // The coroutine goes on with other waits; the late value must not resume it again.
    SleepUntil(f, Clock::now() + 100ms);
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return timed_out.load(); }));
  // timed_out is set after both waits have returned, so this value is certain to come too late.
  late.Settle(7);
  ASSERT_TRUE(runtime.Drain(Clock::now() + 5s));
  EXPECT_EQ(from_never, std::nullopt);
  EXPECT_EQ(from_late, std::nullopt);

  // The same on a plain thread.
  Pending<int> plain;
  EXPECT_EQ(plain.AwaitUntil(Fiber::Thread(), Clock::now() + 20ms), std::nullopt);
  plain.Settle(3);
  Pending<int> ready;
  ready.Settle(4);
  EXPECT_EQ(ready.AwaitUntil(Fiber::Thread(), Clock::now() + 20ms), 4);
}

TEST(Runtime, AnAbandonedFiberStopsWaitingAtOnce) {
  Runtime runtime({.io_threads = 1, .compute_threads = 1});
  Abandoned abandoned = Abandoned::Settable();
  // Set before the waits start; with the deadline at its maximum, the flag is what ends them.
  abandoned.Set();
  Pending<int> never;
  EXPECT_EQ(never.AwaitUntil(Fiber::Thread().WithAbandon(abandoned), Clock::time_point::max()), std::nullopt);
  std::optional<int> got = 0;
  runtime.Spawn("waiter", [&](const Fiber& f) { got = never.AwaitUntil(f.WithAbandon(abandoned), Clock::time_point::max()); });
  ASSERT_TRUE(runtime.Drain(Clock::now() + 5s));
  EXPECT_EQ(got, std::nullopt);

  // Given up while it waits: the wait ends then, on a coroutine and on a plain thread. Each wait
  // counts itself from within, once it is suspended, and nothing but the flag ends it.
  Abandoned later = Abandoned::Settable();
  std::atomic<int> waiting{0};
  const auto wait = [&](const Fiber& f) {
    return SuspendUntil(f.WithAbandon(later), Clock::time_point::max(), [&](Resume) { ++waiting; });
  };
  std::optional<bool> resumed;
  runtime.Spawn("waiter", [&](const Fiber& f) { resumed = wait(f); });
  std::optional<bool> plain_resumed;
  std::thread plain([&] { plain_resumed = wait(Fiber::Thread()); });
  // Both waits have to be suspended before the flag is set, or this would repeat the case above,
  // where it was set beforehand.
  ASSERT_TRUE(testsupport::Eventually([&] { return waiting == 2; }));
  later.Set();
  plain.join();
  ASSERT_TRUE(runtime.Drain(Clock::now() + 5s));
  // False, not empty: the wait did return, and it ended without a resume.
  EXPECT_EQ(resumed, false);
  EXPECT_EQ(plain_resumed, false);
}

TEST(Runtime, ComputeRunsOffTheIoThreads) {
  Runtime runtime({.io_threads = 1, .compute_threads = 1});
  std::thread::id io_thread, compute_thread;
  int value = 0;
  runtime.Spawn("computer", [&](const Fiber& f) {
    io_thread = std::this_thread::get_id();
    value = Compute(f, [&] {
      compute_thread = std::this_thread::get_id();
      return 41 + 1;
    });
  });
  ASSERT_TRUE(runtime.Drain(Clock::now() + 5s));
  EXPECT_EQ(value, 42);
  EXPECT_NE(io_thread, compute_thread);
  EXPECT_EQ(Compute(Fiber::Thread(), [] { return 5; }), 5);  // in place on a plain thread
}

TEST(Runtime, AnExceptionOfAComputeStepIsThrownInItsFiber) {
  Runtime runtime({.io_threads = 1, .compute_threads = 1});
  std::string caught;
  int after = 0;
  runtime.Spawn("computer", [&](const Fiber& f) {
    // The step throws on a compute thread, yet the catch stands in the coroutine that asked for
    // it.
    try {
      (void)Compute(f, []() -> int { throw std::runtime_error("bad step"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    after = Compute(f, [] { return 7; });  // the pool still runs steps
  });
  ASSERT_TRUE(runtime.Drain(Clock::now() + 5s));
  EXPECT_EQ(caught, "bad step");
  EXPECT_EQ(after, 7);
}

TEST(Runtime, AnExceptionOutOfAPlainHandlerOrJobLeavesItsThreadServing) {
  Runtime runtime({.io_threads = 1, .compute_threads = 1});
  // Neither this handler nor the job below has a fiber to throw into, so the exception comes out
  // on the serving thread itself.
  boost::asio::post(IoContext(runtime), [] { throw std::runtime_error("handler"); });
  runtime.PostCompute([] { throw std::runtime_error("job"); });
  int value = 0;
  // Needs both threads: the coroutine runs on the I/O thread and its step on the compute thread.
  // Had either died, Drain would fail.
  runtime.Spawn("after", [&](const Fiber& f) { value = Compute(f, [] { return 3; }); });
  ASSERT_TRUE(runtime.Drain(Clock::now() + 5s));
  EXPECT_EQ(value, 3);
}

TEST(Runtime, AnExceptionEndsOnlyItsOwnCoroutine) {
  Runtime runtime({.io_threads = 1, .compute_threads = 1});
  std::atomic<bool> other_ran{false};
  runtime.Spawn("thrower", [](const Fiber&) { throw std::runtime_error("boom"); });
  runtime.Spawn("other", [&](const Fiber& f) {
    SleepUntil(f, Clock::now() + 10ms);  // a wait of its own, the scenario rather than a signal
    other_ran = true;
  });
  ASSERT_TRUE(runtime.Drain(Clock::now() + 5s));
  EXPECT_TRUE(other_ran);
  // A coroutine that ended by an exception counts as finished too.
  EXPECT_EQ(runtime.Live(), 0);
}

}  // namespace
}  // namespace ubff::rt
