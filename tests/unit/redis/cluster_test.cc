// A real three-master cluster: commands reach the node that owns their key, pipelines spread over
// nodes answer in the caller's order, a slot moved under load fails nothing, and a node that is
// gone fails what it held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "redis/slots.h"
#include "redis_conf.h"
#include "support/eventually.h"
#include "support/redis_cluster.h"

namespace ubff {
namespace {

using namespace std::chrono_literals;
using testsupport::RedisCluster;

TEST(ClusterSlots, KeysHashAsTheClusterDoes) {
  const struct {
    std::string_view key;
    std::string_view same_as;
  } cases[] = {
      {"{user1000}.following", "user1000"},
      {"{user1000}.followers", "user1000"},
      {"foo{}{bar}", "foo{}{bar}"},  // an empty tag counts for nothing: the whole key
      {"foo{{bar}}zap", "{bar"},     // the tag ends at the first "}"
      {"foo{bar}{zap}", "bar"},      // only the first tag counts
      {"{unclosed", "{unclosed"},
  };
  for (const auto& c : cases) EXPECT_EQ(redis::KeySlot(c.key), redis::KeySlot(c.same_as)) << c.key;
  EXPECT_EQ(redis::KeySlot("123456789"), 0x31C3 % 16384);  // the CRC16 check value
  EXPECT_EQ(redis::KeySlot(""), 0);
}

TEST(ClusterSlots, CommandsNameTheirKeys) {
  using V = std::vector<std::string_view>;
  const struct {
    V argv;
    V keys;
  } cases[] = {
      {{"GET", "a"}, {"a"}},
      {{"set", "a", "1", "EX", "5"}, {"a"}},
      {{"DEL", "a", "b"}, {"a", "b"}},
      {{"EVALSHA", "sha", "2", "a", "b", "arg"}, {"a", "b"}},
      {{"EVAL", "script", "3", "a"}, {}},  // more keys than arguments: malformed
      {{"PING"}, {}},
      {{"CLUSTER", "SLOTS"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(redis::KeysOf(c.argv), c.keys) << c.argv.front();
}

// One cluster for the tests that leave its layout as they found it.
RedisCluster& SharedCluster() {
  static RedisCluster cluster;
  return cluster;
}

class RedisClusterTest : public testing::Test {
 protected:
  void Drain() { ASSERT_TRUE(runtime_.Drain(rt::Clock::now() + 30s)) << runtime_.Live() << " coroutines hang"; }

  static config::RedisConf ConfFor(const RedisCluster& cluster) {
    return {.host = cluster.hosts(), .timeout = 2s};
  }

  rt::Runtime runtime_{TestRuntime()};  // declared first: it outlives the clients
  const rt::Fiber f_ = rt::Fiber::Thread();
};

TEST_F(RedisClusterTest, EveryCommandReachesTheNodeThatOwnsItsKey) {
  auto& cluster = SharedCluster();
  cluster.Flush();
  auto conf = ConfFor(cluster);
  conf.db = 3;  // a cluster has one database: not selected
  auto client = MustConnect(conf, runtime_);
  ASSERT_TRUE(client);

  std::vector<std::string> keys;
  std::set<size_t> owners;
  for (int i = 0; i < 30; ++i) {
    keys.push_back("key:" + std::to_string(i));
    ASSERT_TRUE(client->SetEx(f_, keys.back(), "v" + std::to_string(i), 60s));
    const size_t owner = cluster.OwnerOf(redis::KeySlot(keys.back()));
    owners.insert(owner);
    EXPECT_EQ(cluster.Command(owner, {"EXISTS", keys.back()}), "1") << keys.back();
  }
  EXPECT_EQ(owners.size(), 3u);
  EXPECT_EQ(client->Get(f_, "key:7").value(), "v7");
  EXPECT_EQ(client->Expire(f_, "key:7", 30s).value(), true);

  ASSERT_TRUE(client->HSet(f_, "grant", {{"app_key", "a"}, {"user_id", "u"}}));
  EXPECT_EQ(client->HGetAll(f_, "grant").value(), (std::map<std::string, std::string>{{"app_key", "a"}, {"user_id", "u"}}));
  ASSERT_TRUE(client->ZAdd(f_, "window", 10, "m"));
  EXPECT_EQ(client->ZCount(f_, "window", "0", "20").value(), 1);
  auto script = client->Eval(f_, "return redis.call('GET', KEYS[1])", {"key:3"}, {});
  ASSERT_TRUE(script) << script.error().Text();
  EXPECT_EQ(script->str, "v3");

  // A pipeline over every node answers in the caller's order.
  auto replies = client->Pipeline(f_, {{"GET", "key:0"}, {"INCR", "n:a"}, {"GET", "key:1"}, {"PING"},
                                       {"GET", "key:2"}, {"DEL", "key:28", "key:29"}, {"GET", "key:0"}});
  ASSERT_TRUE(replies) << replies.error().Text();
  ASSERT_EQ(replies->size(), 7u);
  EXPECT_EQ((*replies)[0].str, "v0");
  EXPECT_EQ((*replies)[1].integer, 1);
  EXPECT_EQ((*replies)[2].str, "v1");
  EXPECT_EQ((*replies)[3].str, "PONG");
  EXPECT_EQ((*replies)[4].str, "v2");
  EXPECT_EQ((*replies)[5].integer, 2);  // keys of two slots: one DEL each, counted together
  EXPECT_EQ((*replies)[6].str, "v0");

  // A transaction goes whole to the node of its key, wherever the key lives.
  for (int i = 0; i < 6; ++i) {
    const std::string key = "tx:" + std::to_string(i);
    auto tx = client->Pipeline(f_, {{"GET", "key:0"}, {"MULTI"}, {"HSET", key, "userId", key}, {"EXPIRE", key, "60"}, {"EXEC"}});
    ASSERT_TRUE(tx) << tx.error().Text();
    EXPECT_EQ((*tx)[4].type, redis::Reply::Type::Array) << key << ": " << (*tx)[4].str;
    EXPECT_EQ(client->HGet(f_, key, "userId").value(), key);
  }

  // Keys of several slots are deleted slot by slot; a script may name keys of one slot only.
  EXPECT_EQ(client->Del(f_, keys).value(), 28);
  EXPECT_FALSE(client->SharesSlot(std::vector<std::string>{"key:1", "key:2"}));
  EXPECT_TRUE(client->SharesSlot(std::vector<std::string>{"{u}:attempts", "{u}:lock"}));
}

TEST_F(RedisClusterTest, ForcedClusterModeFindsEveryNodeFromOneAddress) {
  auto& cluster = SharedCluster();
  cluster.Flush();
  auto conf = ConfFor(cluster);
  conf.host = cluster.node(1).address();
  conf.forceCluster = true;
  auto client = MustConnect(conf, runtime_);
  ASSERT_TRUE(client);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(client->Set(f_, "k" + std::to_string(i), "v"));
  for (size_t node = 0; node < cluster.size(); ++node) EXPECT_NE(cluster.Command(node, {"DBSIZE"}), "0") << node;
}

TEST_F(RedisClusterTest, ASlotMovedUnderLoadFailsNoCommand) {
  auto& cluster = SharedCluster();
  cluster.Flush();
  auto conf = ConfFor(cluster);
  conf.retries = 0;  // a failure would show
  auto client = MustConnect(conf, runtime_);
  ASSERT_TRUE(client);
  const int slot = redis::KeySlot("hot");
  const size_t home = cluster.OwnerOf(slot);
  const size_t away = (home + 1) % cluster.size();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(client->Set(f_, "{hot}" + std::to_string(i), "0"));

  std::atomic<bool> stop = false;
  std::atomic<int> done = 0;
  std::mutex mu;
  std::vector<std::string> failures;
  const auto fail = [&](std::string text) {
    std::lock_guard lock(mu);
    failures.push_back(std::move(text));
  };
  for (int c = 0; c < 20; ++c) {
    runtime_.Spawn("caller", [&, c](const rt::Fiber& f) {
      for (int round = 0; !stop; ++round) {
        const std::string key = "{hot}" + std::to_string((c + round) % 60);  // some keys new, some moving
        const std::string value = std::to_string(c) + "/" + std::to_string(round);
        if (auto set = client->Set(f, key, value); !set) fail(key + ": " + set.error().Text());
        auto both = client->Pipeline(f, {{"GET", key}, {"GET", "elsewhere:" + std::to_string(c)}});
        if (!both) {
          fail(key + ": " + both.error().Text());
        } else if ((*both)[0].type == redis::Reply::Type::Error) {
          fail(key + ": " + (*both)[0].str);
        }
        ++done;
      }
    });
  }
  const auto progressed = [&](int by) {
    const int start = done;
    return testsupport::Eventually([&] { return done >= start + by; });
  };
  ASSERT_TRUE(progressed(200));
  cluster.MoveSlot(slot, away);
  ASSERT_TRUE(progressed(200));
  cluster.MoveSlot(slot, home);
  ASSERT_TRUE(progressed(200));
  stop = true;
  Drain();

  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(cluster.OwnerOf(slot), home);
  EXPECT_EQ(cluster.Command(home, {"EXISTS", "{hot}1"}), "1");
}

TEST_F(RedisClusterTest, ANodeThatIsGoneFailsThePipelineAndTheOtherNodesRanTheirPart) {
  RedisCluster cluster;
  auto conf = ConfFor(cluster);
  conf.timeout = 500ms;
  auto client = MustConnect(conf, runtime_);
  ASSERT_TRUE(client);
  // One key on every node.
  std::vector<std::string> keys(cluster.size());
  for (int i = 0; std::ranges::any_of(keys, [](const auto& k) { return k.empty(); }); ++i) {
    const std::string key = "k" + std::to_string(i);
    auto& slot_key = keys[cluster.OwnerOf(redis::KeySlot(key))];
    if (slot_key.empty()) slot_key = key;
  }
  cluster.node(2).Stop();

  auto replies = client->Pipeline(f_, {{"SET", keys[0], "a"}, {"SET", keys[2], "c"}, {"SET", keys[1], "b"}});
  ASSERT_FALSE(replies);
  EXPECT_EQ(replies.error().Text(), "dial redis server " + cluster.node(2).address() + " failed: Connection refused");
  EXPECT_EQ(cluster.Command(0, {"GET", keys[0]}), "a");
  EXPECT_EQ(cluster.Command(1, {"GET", keys[1]}), "b");
  // Keys on the nodes still up work on.
  EXPECT_EQ(client->Get(f_, keys[1]).value(), "b");
}

}  // namespace
}  // namespace ubff
