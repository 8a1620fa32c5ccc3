// The process's id generator: time unit, sequence and machine id, its waits and its limits.
#include "app/id_generator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace ubff {
namespace {

using namespace std::chrono_literals;
using app::IdGenerator;
using app::IPv4;
using SysClock = std::chrono::system_clock;

// A wall clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(0);
  void Set(std::chrono::nanoseconds t) const { ns->store(t.count()); }
  IdGenerator::WallClock Fn() const {
    return [ns = ns] { return SysClock::time_point(std::chrono::nanoseconds(ns->load())); };
  }
};

IdGenerator::Addresses Addrs(std::vector<IPv4> a) {
  return [a] { return a; };
}

std::unique_ptr<IdGenerator> Make(const ManualClock& clock, uint16_t machine = 7) {
  auto g = IdGenerator::New({.machine_id = machine}, Addrs({}), clock.Fn());
  EXPECT_TRUE(g) << g.error().Text();
  return std::move(*g);
}

uint64_t Unit(uint64_t id) { return id >> 24; }
uint64_t Seq(uint64_t id) { return (id >> 16) & 0xff; }

TEST(IdGenerator, MachineIdFromTheFirstAddress) {
  ManualClock clock;
  auto g = IdGenerator::New({}, Addrs({{192, 168, 7, 20}, {10, 1, 2, 3}}), clock.Fn());
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->Reserve()->id & 0xffff, 1812u);
  // A configured machine id wins over the addresses.
  g = IdGenerator::New({.machine_id = 9}, Addrs({{10, 1, 2, 3}}), clock.Fn());
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->Reserve()->id & 0xffff, 9u);

  struct Case {
    app::IdGeneratorConfig config;
    std::vector<IPv4> addresses;
    const char* error;
  } failures[] = {
      {{}, {}, "can't parse ip address"},
      {{.algorithm = 1, .machine_id = 3}, {}, "not support algorithm"},
      {{.algorithm = 2, .machine_id = 3}, {}, "not support algorithm"},
      {{.machine_id = 3, .start_timestamp = 100}, {}, "start time is in the future"},  // the clock stands at 0
  };
  for (const auto& c : failures) {
    auto f = IdGenerator::New(c.config, Addrs(c.addresses), clock.Fn());
    ASSERT_FALSE(f) << c.error;
    EXPECT_EQ(f.error().Text(), c.error);
  }
}

TEST(IdGenerator, SequenceWithinAUnitAndTheWaitAfterIt) {
  ManualClock clock;
  clock.Set(1234563ms);  // 3 ms into unit 123456
  auto g = Make(clock);
  std::vector<uint64_t> ids;
  for (int i = 0; i < 256; ++i) {
    auto r = g->Reserve();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->usable_at, SysClock::time_point(1234563ms)) << i;  // at once
    ids.push_back(r->id);
  }
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(Unit(ids[i]), 123456u);
    EXPECT_EQ(Seq(ids[i]), static_cast<uint64_t>(i));
    EXPECT_EQ(ids[i] & 0xffff, 7u);
  }
  // The 257th id of the unit opens the next one and may be used only once it has begun.
  auto next = g->Reserve();
  ASSERT_TRUE(next);
  EXPECT_EQ(Unit(next->id), 123457u);
  EXPECT_EQ(Seq(next->id), 0u);
  EXPECT_EQ(next->usable_at, SysClock::time_point(1234570ms));
  // Once the clock is there, the unit goes on where the early caller left it.
  clock.Set(1234575ms);
  auto after = g->Reserve();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->id, next->id + (1u << 16));
  // A later unit starts its sequence again.
  clock.Set(1234600ms);
  auto later = g->Reserve();
  ASSERT_TRUE(later);
  EXPECT_EQ(Unit(later->id), 123460u);
  EXPECT_EQ(Seq(later->id), 0u);
}

TEST(IdGenerator, AClockThatGoesBackKeepsIdsIncreasingAndWaitsOnlyUpToTheDeadline) {
  ManualClock clock;
  clock.Set(10s);
  auto g = Make(clock);
  auto first = g->NextID(rt::Fiber::Thread());
  ASSERT_TRUE(first);
  clock.Set(9s);  // one second back
  uint64_t last = *first;
  for (int i = 0; i < 255; ++i) {  // the rest of the unit: no wait
    auto r = g->Reserve();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->usable_at, SysClock::time_point(9s));
    EXPECT_GT(r->id, last);
    last = r->id;
  }
  // The next unit opens a second ahead of the clock: its opener waits, at most until its
  // deadline, and holds no lock meanwhile (others get ids at once, from this very thread).
  const auto deadline = rt::Clock::now() + 20ms;
  auto opener = g->NextID(rt::Fiber::Thread(deadline));
  EXPECT_GE(rt::Clock::now(), deadline);
  ASSERT_TRUE(opener);
  EXPECT_GT(*opener, last);
  EXPECT_EQ(Unit(*opener), 1001u);
  auto other = g->Reserve();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->id, *opener + (1u << 16));
  EXPECT_EQ(other->usable_at, SysClock::time_point(9s));
}

TEST(IdGenerator, DistinctUnderConcurrentCallers) {
  auto g = IdGenerator::New({.machine_id = 1}, Addrs({}));
  ASSERT_TRUE(g);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(*(*g)->NextID(rt::Fiber::Thread()));
    });
  for (auto& th : threads) th.join();
  std::set<uint64_t> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(IdGenerator, OverTheTimeLimit) {
  ManualClock clock;
  clock.Set(std::chrono::milliseconds((int64_t{1} << 39) * 10));
  auto g = Make(clock);
  auto r = g->Reserve();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "over the time limit");
}

TEST(IdGenerator, TextFormIsBase36) {
  EXPECT_EQ(app::IdToString(0), "0");
  EXPECT_EQ(app::IdToString(35), "z");
  EXPECT_EQ(app::IdToString(36), "10");
  EXPECT_EQ(app::IdToString(UINT64_MAX), "3w5e11264sgsf");
}

}  // namespace
}  // namespace ubff
