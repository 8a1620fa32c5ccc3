// The hand-over queue between a producer and its consumer, on coroutines and plain threads.
#include "rt/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rt/runtime.h"

namespace ubff::rt {
namespace {

using namespace std::chrono_literals;

// A coroutine's body must be copyable; the ends are not.
template <class End>
std::shared_ptr<End> Shared(End end) {
  return std::make_shared<End>(std::move(end));
}

TEST(Channel, WithoutCapacityASendEndsOnlyWhenItsValueIsTaken) {
  constexpr int kValues = 500;
  Runtime runtime({.io_threads = 2, .compute_threads = 1});

  // Coroutine producer, thread consumer.
  {
    auto [tx, rx] = Channel<int>::Make();
    std::atomic<int> sends_done{0};
    runtime.Spawn("producer", [&, tx = Shared(std::move(tx))](const Fiber& f) {
      for (int i = 0; i < kValues; ++i) {
        if (!tx->Send(f, i)) return;
        ++sends_done;
      }
      tx->Close();
    });
    int taken = 0;
    while (auto v = rx.Receive(Fiber::Thread())) {
      ASSERT_EQ(*v, taken);
      ++taken;
      ASSERT_LE(sends_done.load(), taken);  // never a value ahead of its consumer
    }
    EXPECT_EQ(taken, kValues);
    ASSERT_TRUE(runtime.Drain(Clock::now() + 10s));
  }

  // Thread producer, coroutine consumer.
  {
    auto [tx, rx] = Channel<int>::Make();
    std::vector<int> got;
    runtime.Spawn("consumer", [&, rx = Shared(std::move(rx))](const Fiber& f) {
      while (auto v = rx->Receive(f)) got.push_back(*v);
    });
    for (int i = 0; i < kValues; ++i) ASSERT_TRUE(tx.Send(Fiber::Thread(), i));
    tx.Close();
    ASSERT_TRUE(runtime.Drain(Clock::now() + 10s));
    ASSERT_EQ(got.size(), static_cast<size_t>(kValues));
    for (int i = 0; i < kValues; ++i) EXPECT_EQ(got[i], i);
  }
}

TEST(Channel, ACapacityLetsTheProducerRunThatFarAhead) {
  auto [tx, rx] = Channel<int>::Make(2);
  EXPECT_TRUE(tx.Send(Fiber::Thread(), 1));  // no consumer yet: both fit
  EXPECT_TRUE(tx.Send(Fiber::Thread(), 2));
  std::atomic<bool> third_sent{false};
  std::thread producer([&] {
    EXPECT_TRUE(tx.Send(Fiber::Thread(), 3));  // waits for room
    third_sent = true;
    tx.Close();
  });
  EXPECT_EQ(rx.Receive(Fiber::Thread()), 1);
  EXPECT_EQ(rx.Receive(Fiber::Thread()), 2);
  EXPECT_EQ(rx.Receive(Fiber::Thread()), 3);
  producer.join();
  EXPECT_TRUE(third_sent);
  EXPECT_EQ(rx.Receive(Fiber::Thread()), std::nullopt);
  EXPECT_EQ(rx.Receive(Fiber::Thread()), std::nullopt);  // and stays closed
}

TEST(Channel, ValuesSentBeforeTheCloseStillArrive) {
  Runtime runtime({.io_threads = 1, .compute_threads = 1});
  auto [tx, rx] = Channel<std::string>::Make(1);
  std::vector<std::string> got;
  bool ended = false;
  runtime.Spawn("consumer", [&, rx = Shared(std::move(rx))](const Fiber& f) {
    while (auto v = rx->Receive(f)) got.push_back(*v);
    ended = true;
  });
  ASSERT_TRUE(tx.Send(Fiber::Thread(), "last"));
  {
    auto dropped = std::move(tx);  // dropping the producer's end closes the queue
  }
  ASSERT_TRUE(runtime.Drain(Clock::now() + 10s));
  EXPECT_EQ(got, std::vector<std::string>{"last"});
  EXPECT_TRUE(ended);
}

TEST(Channel, AConsumerThatStopsEndsEverySendAtOnce) {
  Runtime runtime({.io_threads = 2, .compute_threads = 1});

  // A coroutine producer waiting on a consumer that drops its end after three values.
  {
    auto [tx, rx] = Channel<int>::Make();
    const Abandoned cancelled = tx.cancelled();
    std::atomic<int> delivered{0};
    std::atomic<bool> refused{false};
    runtime.Spawn("producer", [&, tx = Shared(std::move(tx))](const Fiber& f) {
      for (int i = 0;; ++i) {
        if (!tx->Send(f, i)) break;
        ++delivered;
      }
      refused = !tx->Send(f, -1);  // and so does every later one
    });
    {
      auto consumer = std::move(rx);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(consumer.Receive(Fiber::Thread()), i);
    }
    ASSERT_TRUE(runtime.Drain(Clock::now() + 10s));
    EXPECT_EQ(runtime.Live(), 0);
    EXPECT_EQ(delivered.load(), 3);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(cancelled.IsSet());
  }

  // A plain-thread producer waiting in Send when the consumer cancels.
  {
    auto [tx, rx] = Channel<int>::Make();
    std::atomic<bool> sent{true};
    std::thread producer([&] { sent = tx.Send(Fiber::Thread(), 1); });
    EXPECT_FALSE(tx.cancelled().IsSet());
    rx.Cancel();
    producer.join();
    EXPECT_FALSE(sent);
    EXPECT_EQ(rx.Receive(Fiber::Thread()), std::nullopt);
  }
}

}  // namespace
}  // namespace ubff::rt
