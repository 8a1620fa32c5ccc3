// Sentinel mode against real servers: a master and its replica under three sentinels.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>

#include "redis/sentinel_client.h"
#include "redis_conf.h"
#include "support/eventually.h"
#include "support/sentinel_group.h"

namespace ubff {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::RedisServer;
using testsupport::SentinelGroup;

// Runs clients in sentinel mode against live servers and checks that they find the master, follow
// it when it changes and name the cause when they can't start. Clients get the sentinels'
// addresses and a master name; the tests then ask the servers directly where writes landed. The
// failover tests share an order: note the old master, trigger the change, wait for the sentinels
// to agree on another, then judge the client. Load runs as coroutines on the fixture's runtime,
// and Drain has to succeed before their results are read without a lock. This limit bounds the
// wait for the agreement.
constexpr auto kFailoverTimeout = 30s;

// The host list holds the sentinels, not the master, whose address is looked up by masterName. The
// two passwords stay apart: one for the servers, one for the sentinels.
config::RedisConf ConfFor(const SentinelGroup& group, const SentinelGroup::Options& options = {}) {
  config::RedisConf conf;
  conf.host = group.sentinel_hosts();
  conf.masterName = SentinelGroup::kMasterName;
  conf.password = options.password;
  conf.sentinelPassword = options.sentinel_password;
  conf.timeout = 1s;
  return conf;
}

class SentinelMode : public testing::Test {
 protected:
  rt::Runtime runtime_{TestRuntime()};  // outlives the clients of each test
  const rt::Fiber f_ = rt::Fiber::Thread();
};

TEST_F(SentinelMode, StartFailsNamingTheSentinelsAndTheMaster) {
  RedisServer gone;
  gone.Stop();  // nothing listens on its port now
  // A sentinel that watches no master at all.
  RedisServer blind({.sentinel_config = {"sentinel deny-scripts-reconfig yes"}});
  const std::string refused = gone.address() + ": dial redis server " + gone.address() + " failed: Connection refused";
  const struct {
    const char* what;
    std::string host;
    std::string text;
  } cases[] = {
      {"no sentinel answers", gone.address(),
       "redis sentinels " + gone.address() + " gave no address for master \"mymaster\": " + refused},
      {"none knows the master (several addresses: still sentinels)", gone.address() + "," + blind.address(),
       "redis sentinels " + gone.address() + ", " + blind.address() + " gave no address for master \"mymaster\": " +
           refused + "; " + blind.address() + ": master unknown"},
  };
  for (const auto& c : cases) {
    auto client = redis::NewRedisClient({.host = c.host, .masterName = "mymaster"}, runtime_);
    ASSERT_FALSE(client) << c.what;
    EXPECT_EQ(client.error().Text(), c.text) << c.what;
  }
}

TEST_F(SentinelMode, CommandsReachTheMasterWithThePasswords) {
  const struct {
    const char* what;
    SentinelGroup::Options passwords;
  } cases[] = {
      {"no passwords", {}},
      {"passwords on the servers and on the sentinels", {.password = "master-pw", .sentinel_password = "sentinel-pw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SentinelGroup group(c.passwords);
    auto client = MustConnect(ConfFor(group, c.passwords), runtime_);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Set(f_, "k", c.what));
    auto replies = client->Pipeline(f_, {{"INCR", "n"}, {"GET", "k"}});
    ASSERT_TRUE(replies) << replies.error().Text();
    EXPECT_EQ((*replies)[1].str, c.what);
    // Asks the master itself, past the client, so a write that went elsewhere would be noticed.
    EXPECT_EQ(group.Server(group.MasterAddress()).Query({"GET", "k"}), std::vector<std::string>{c.what});
    if (c.passwords.password.empty()) continue;

    auto wrong = ConfFor(group, c.passwords);
    // The server password stays right, so the refusal comes from the sentinels.
    wrong.sentinelPassword = "nope";
    auto refused = redis::NewRedisClient(wrong, runtime_);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().Text().find(": WRONGPASS invalid username-password pair"), std::string::npos)
        << refused.error().Text();
  }
}

TEST_F(SentinelMode, FollowsTheAnnouncedMasterWithoutACommandFailing) {
  SentinelGroup group;
  auto conf = ConfFor(group);
  conf.retries = 0;  // a command sent to the old master would fail
  // Master() is called on the SentinelClient type, and the cast gives null for another kind of
  // client, which the next check catches.
  auto client = std::dynamic_pointer_cast<redis::SentinelClient>(MustConnect(conf, runtime_));
  ASSERT_TRUE(client);
  // This and the old address are read before the failover; afterwards there would be nothing to
  // compare the new master with.
  const auto before = client->Master(f_).value();
  const std::string old = group.MasterAddress();

  group.Failover();
  const std::string master = group.WaitForNewMaster(old, kFailoverTimeout);
  ASSERT_NE(master, "");
  // No command went out: only the sentinels' announcement can move the client.
  ASSERT_TRUE(Eventually([&] { return client->Master(f_).value() != before; }, 10s));
  ASSERT_TRUE(client->Set(f_, "k", "after"));
  EXPECT_EQ(group.Server(master).Query({"GET", "k"}), std::vector<std::string>{"after"});
}

// Commands a server has run so far.
int64_t CommandsProcessed(const RedisServer& server) {
  const std::string info = server.Query({"INFO", "stats"}).front();
  const std::string key = "total_commands_processed:";
  return std::stoll(info.substr(info.find(key) + key.size()));
}

TEST_F(SentinelMode, CallersFailingTogetherShareTheLookUp) {
  RedisServer master;
  // One sentinel, slow to give up on the master: it keeps naming the dead one.
  RedisServer sentinel({.sentinel_config = {"sentinel monitor mymaster 127.0.0.1 " + std::to_string(master.port()) + " 1",
                                            "sentinel down-after-milliseconds mymaster 600000"}});
  auto client = MustConnect({.host = sentinel.address(), .timeout = 2s, .masterName = "mymaster"}, runtime_);
  ASSERT_TRUE(client);
  // Stopped once MustConnect has succeeded, so the start goes well and the calls below fail.
  master.Stop();

  constexpr int kCallers = 50;  // each fails twice (retries: 1), and each failure wants a look-up
  const int64_t before = CommandsProcessed(sentinel);
  std::atomic<int> failed = 0;
  for (int i = 0; i < kCallers; ++i) {
    runtime_.Spawn("caller", [&](const rt::Fiber& f) { failed += client->Get(f, "k").has_value() ? 0 : 1; });
  }
  // The coroutines hold references to client and failed, so they have to finish before the count
  // is read or either is destroyed.
  ASSERT_TRUE(runtime_.Drain(rt::Clock::now() + 20s));
  EXPECT_EQ(failed, kCallers);
  // Counts everything the sentinel ran in between, so it can overstate the look-ups but not
  // understate them. Readings of 10 and then 21 give 21 - 10 - 1 = 10.
  const int64_t look_ups = CommandsProcessed(sentinel) - before - 1;  // less the first INFO
  std::cout << "[ look-ups ] " << look_ups << " for " << 2 * kCallers << " failures\n";
  // 50 callers failing twice make 100 failures; a look-up of its own for each would put this at
  // 100 or more.
  EXPECT_LT(look_ups, kCallers);
}

// One request of the load: when it ran and whether it worked.
struct Outcome {
  rt::Clock::time_point start, end;
  bool ok = false;
  std::string error;
};

TEST_F(SentinelMode, FailoverUnderLoadFailsOnlyWhileItRuns) {
  const struct {
    const char* what;
    bool kill;  // the master dies rather than being told to step down
  } cases[] = {{"SENTINEL FAILOVER", false}, {"master killed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SentinelGroup group;
    auto client = MustConnect(ConfFor(group), runtime_);
    ASSERT_TRUE(client);

    std::mutex mu;
    std::vector<Outcome> outcomes;
    std::atomic<bool> stop = false;
    // Counts outcomes that started at or after the given time. A default time point lies before
    // all of them, so passing {} counts the whole run.
    const auto count = [&](rt::Clock::time_point after, bool ok) {
      std::lock_guard lock(mu);
      return std::ranges::count_if(outcomes, [&](const Outcome& o) { return o.start >= after && o.ok == ok; });
    };
    constexpr int kWorkers = 4;
    for (int w = 0; w < kWorkers; ++w) {
      runtime_.Spawn("load", [&, w](const rt::Fiber& f) {
        for (int i = 0; !stop; ++i) {
          Outcome o{.start = rt::Clock::now()};
          // The deadline ends a request about 3 s after its start, so a worker gets to see stop
          // well within the 10 s given to Drain. Each worker writes its own key, k0 to k3.
          auto set = client->Set(f.WithDeadline(o.start + 3s), fmt::format("k{}", w), std::to_string(i));
          o.end = rt::Clock::now();
          o.ok = set.has_value();
          if (!set) o.error = set.error().Text();
          std::lock_guard lock(mu);
          outcomes.push_back(std::move(o));
        }
      });
    }
    ASSERT_TRUE(Eventually([&] { return count({}, true) >= 100; }, 10s));

    const std::string old = group.MasterAddress();
    // Taken before the trigger, as agreed is taken after the sentinels' answer, so the window
    // between them covers the whole change.
    const auto triggered = rt::Clock::now();
    if (c.kill) {
      group.Server(old).Stop();
    } else {
      group.Failover();
    }
    const std::string master = group.WaitForNewMaster(old, kFailoverTimeout);
    const auto agreed = rt::Clock::now();
    ASSERT_NE(master, "");
    EXPECT_TRUE(Eventually([&] { return count(agreed, true) >= 200; }, 10s));
    stop = true;
    ASSERT_TRUE(runtime_.Drain(rt::Clock::now() + 10s));

    // Ordered by completion, the first success after the first failure marks the recovery. The
    // workers have ended by now, so the lock is no longer needed.
    std::ranges::sort(outcomes, {}, &Outcome::end);
    const auto failures = std::ranges::count_if(outcomes, [](const Outcome& o) { return !o.ok; });
    const auto failed = std::ranges::find_if(outcomes, [](const Outcome& o) { return !o.ok; });
    const auto recovered = std::find_if(failed, outcomes.end(), [](const Outcome& o) { return o.ok; });
    // A run without failures is fine. One that has failures must succeed again later, which also
    // makes recovered valid to dereference below.
    ASSERT_TRUE(failed == outcomes.end() || recovered != outcomes.end());
    const auto ms = [](rt::Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "[ window   ] " << c.what << ": the sentinels agreed on the new master " << ms(agreed - triggered)
              << " ms after the trigger; " << failures << " of " << outcomes.size() << " requests failed";
    if (failures > 0) {
      std::cout << ", first failure to first success after: " << ms(recovered->end - failed->end) << " ms (\""
                << failed->error << "\")";
    }
    std::cout << "\n";
    for (const auto& o : outcomes) {
      // Nothing fails before the failover starts, nor once the sentinels agree on the new master.
      if (!o.ok) {
        // The two checks look at different ends of a request: one sent 5 ms before the trigger may
        // fail 40 ms after it, and one sent before the agreement may fail after it.
        EXPECT_GE(o.end, triggered) << o.error;
        EXPECT_LT(o.start, agreed) << o.error;
      }
    }
    EXPECT_EQ(group.Server(master).Query({"GET", "k0"}).size(), 1u);
    EXPECT_NE(group.Server(master).Query({"GET", "k0"}).front(), "");
  }
}

}  // namespace
}  // namespace ubff
