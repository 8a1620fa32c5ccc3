// Many callers over a few shared connections: replies reach their own callers, and a server that
// restarts, stalls or cuts the connection fails the commands it concerns, never hangs them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "redis_conf.h"
#include "support/eventually.h"

namespace ubff {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::RedisServer;

// A field of an INFO reply ("process_id", "blocked_clients", ...).
std::string InfoField(redis::Client& client, const rt::Fiber& f, const std::string& section, const std::string& key) {
  auto info = client.Command(f, {"INFO", section});
  EXPECT_TRUE(info) << info.error().Text();
  if (!info) return {};
  const auto at = info->str.find(key + ":");
  if (at == std::string::npos) return {};
  const auto from = at + key.size() + 1;
  return info->str.substr(from, info->str.find("\r\n", from) - from);
}

int64_t ConnectionId(redis::Client& client, const rt::Fiber& f) {
  auto id = client.Command(f, {"CLIENT", "ID"});
  EXPECT_TRUE(id) << id.error().Text();
  return id ? id->integer : -1;
}

// The failures seen by coroutines, kept for the test to look at.
class Failures {
 public:
  void Add(std::string text) {
    std::lock_guard lock(mu_);
    texts_.push_back(std::move(text));
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> texts_;
};

class RedisMultiplexTest : public testing::Test {
 protected:
  // Waits for every coroutine spawned on the runtime; fails the test if one is still running.
  void Drain() { ASSERT_TRUE(runtime_.Drain(rt::Clock::now() + 30s)) << runtime_.Live() << " coroutines hang"; }

  rt::Runtime runtime_{TestRuntime()};  // declared first: it outlives the clients
  const rt::Fiber f_ = rt::Fiber::Thread();
};

TEST_F(RedisMultiplexTest, ManyCoroutinesShareTwoConnectionsAndEachGetsItsOwnReplies) {
  auto& server = RedisServer::Shared();
  server.Start();
  server.Flush();
  auto conf = ConfFor(server);
  conf.poolSize = 8;  // more than the runtime's two I/O threads: two links
  auto client = MustConnect(conf, runtime_);
  ASSERT_TRUE(client);

  constexpr int kCoroutines = 500;
  constexpr int kRounds = 4;
  Failures failures;
  std::mutex ids_mu;
  std::set<int64_t> connection_ids;
  for (int c = 0; c < kCoroutines; ++c) {
    runtime_.Spawn("caller", [&, c](const rt::Fiber& f) {
      const std::string key = "k" + std::to_string(c);
      for (int round = 0; round < kRounds; ++round) {
        const std::string value = key + "/" + std::to_string(round);
        if (auto set = client->Set(f, key, value); !set) failures.Add(set.error().Text());
        if (auto get = client->Get(f, key); !get || *get != value) failures.Add(key + ": GET gave another value");
        auto steps = client->Pipeline(f, {{"INCR", "n"}, {"APPEND", key, "+"}, {"GET", key}, {"CLIENT", "ID"}});
        if (!steps || (*steps)[2].str != value + "+") {
          failures.Add(key + ": the pipeline got another caller's replies");
          continue;
        }
        std::lock_guard lock(ids_mu);
        connection_ids.insert((*steps)[3].integer);
      }
    });
  }
  Drain();

  EXPECT_EQ(failures.Texts(), std::vector<std::string>{});
  EXPECT_EQ(client->Get(f_, "n").value(), std::to_string(kCoroutines * kRounds));
  EXPECT_EQ(connection_ids.size(), 2u);  // every command went over one of the two links, never reconnected
}

TEST_F(RedisMultiplexTest, ALateReplyIsDroppedAndTheNextCallerGetsItsOwn) {
  auto& server = RedisServer::Shared();
  server.Start();
  server.Flush();
  auto conf = ConfFor(server);
  conf.poolSize = 1;  // both callers share one connection
  auto client = MustConnect(conf, runtime_);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Set(f_, "a", "A"));
  ASSERT_TRUE(client->Set(f_, "b", "B"));
  const int64_t connection = ConnectionId(*client, f_);
  ASSERT_TRUE(client->Command(f_, {"CLIENT", "PAUSE", "400", "ALL"}));

  // The caller's own deadline runs out long before the configured timeout: no retry either.
  const auto started = rt::Clock::now();
  auto impatient = client->Get(rt::Fiber::Thread(started + 100ms), "a");
  ASSERT_FALSE(impatient);
  EXPECT_EQ(impatient.error().Text(), "i/o with redis server " + server.address() + " failed: i/o timeout");
  EXPECT_LT(rt::Clock::now() - started, 350ms);

  // Its reply comes first once the pause ends, and goes nowhere.
  EXPECT_EQ(client->Get(f_, "b").value(), "B");
  EXPECT_EQ(ConnectionId(*client, f_), connection);  // the late reply did not break the connection
}

TEST_F(RedisMultiplexTest, AServerRestartFailsTheCommandsItCutsAndLaterOnesSucceed) {
  RedisServer server;
  auto conf = ConfFor(server);
  conf.retries = 0;  // every failure shows
  auto client = MustConnect(conf, runtime_);
  ASSERT_TRUE(client);

  const std::string io_failed = "i/o with redis server " + server.address() + " failed: ";
  const std::string dial_failed = "dial redis server " + server.address() + " failed: ";
  std::atomic<bool> stop = false;
  std::atomic<int> succeeded = 0;
  Failures failures, wrong;
  for (int c = 0; c < 50; ++c) {
    runtime_.Spawn("caller", [&, c](const rt::Fiber& f) {
      for (int round = 0; !stop; ++round) {
        const std::string key = "k" + std::to_string(c);
        const std::string value = std::to_string(round);
        auto replies = client->Pipeline(f, {{"SET", key, value}, {"GET", key}});
        if (!replies) {
          failures.Add(replies.error().Text());
          rt::SleepUntil(f, rt::Clock::now() + 5ms);  // no busy loop while the server is down
        } else if ((*replies)[1].str == value) {
          ++succeeded;
        } else {
          wrong.Add(key + " read " + (*replies)[1].str + " instead of " + value);
        }
      }
    });
  }
  // Not ASSERT: the callers must be stopped and drained whatever happens.
  EXPECT_TRUE(Eventually([&] { return succeeded >= 100; }));  // the callers are under way
  server.Stop();
  EXPECT_TRUE(Eventually([&] { return !failures.Texts().empty(); }));  // and have met the cut
  server.Start();
  const int before_restart = succeeded;
  // The callers carry on over new connections.
  EXPECT_TRUE(Eventually([&] { return succeeded > before_restart; }));
  stop = true;
  Drain();

  EXPECT_EQ(wrong.Texts(), std::vector<std::string>{});
  const auto texts = failures.Texts();
  for (const auto& text : texts) {
    EXPECT_TRUE(text.starts_with(io_failed) || text.starts_with(dial_failed)) << text;
  }
  for (const auto* key : {"x", "y", "z"}) {  // round robin: every link is fine again
    ASSERT_TRUE(client->Set(f_, key, key));
    EXPECT_EQ(client->Get(f_, key).value(), key);
  }
}

TEST_F(RedisMultiplexTest, AStalledServerTimesOutWithinTheTimeout) {
  RedisServer server;
  auto conf = ConfFor(server);
  conf.timeout = 300ms;
  conf.retries = 0;
  auto client = MustConnect(conf, runtime_);
  ASSERT_TRUE(client);
  const pid_t pid = std::stoi(InfoField(*client, f_, "server", "process_id"));
  const std::set<int64_t> stalled{ConnectionId(*client, f_), ConnectionId(*client, f_)};  // one per link
  const std::string timed_out = "i/o with redis server " + server.address() + " failed: i/o timeout";

  {
    // The server takes connections (the kernel does) but answers nothing.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    struct Resume {
      pid_t pid;
      ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};

    Failures failures;
    std::atomic<int> too_soon_or_late = 0;
    // A stalled link fails everything on it once its oldest command has waited the timeout, so a
    // caller that came later may fail sooner after its own start: the bound below is from the
    // first caller's.
    const auto first_started = rt::Clock::now();
    for (int c = 0; c < 20; ++c) {
      runtime_.Spawn("caller", [&](const rt::Fiber& f) {
        const auto started = rt::Clock::now();
        auto get = client->Get(f, "k");
        const auto ended = rt::Clock::now();
        failures.Add(get ? "a reply from a stopped server" : get.error().Text());
        if (ended - first_started < 290ms || ended - started > 1500ms) ++too_soon_or_late;
      });
    }
    Drain();
    EXPECT_EQ(failures.Texts(), std::vector<std::string>(20, timed_out));
    EXPECT_EQ(too_soon_or_late, 0);

    testing::internal::CaptureStderr();
    auto another = redis::NewRedisClient(conf, runtime_);
    CapturedStderr();
    ASSERT_FALSE(another);
    EXPECT_EQ(another.error().Text(),
              "ping of connection failed: ping redis server " + server.address() + " failed: " + timed_out);
  }

  // Both links gave up on their stalled connections and carry on over new ones.
  ASSERT_TRUE(client->Set(f_, "k", "v"));
  EXPECT_EQ(client->Get(f_, "k").value(), "v");
  for (int link = 0; link < 2; ++link) EXPECT_FALSE(stalled.contains(ConnectionId(*client, f_)));
}

TEST_F(RedisMultiplexTest, CommandsOnACutConnectionFailAtOnceAndTheNextConnectionAuthenticatesAgain) {
  const std::string password = "pw";
  RedisServer server({.requirepass = password});
  auto conf = ConfFor(server);
  conf.password = password;
  conf.retries = 0;
  auto db0 = MustConnect(conf, runtime_);
  conf.poolSize = 1;
  conf.db = 3;
  auto db3 = MustConnect(conf, runtime_);
  ASSERT_TRUE(db0 && db3);

  // Commands that the server holds (up to 10 s) until the connection goes away.
  constexpr int kPending = 10;
  Failures failures;
  for (int c = 0; c < kPending; ++c) {
    runtime_.Spawn("caller", [&, c](const rt::Fiber& f) {
      auto popped = db3->Command(f, {"BLPOP", "list" + std::to_string(c), "10"});
      failures.Add(popped ? "a reply from a stopped server" : popped.error().Text());
    });
  }
  ASSERT_TRUE(Eventually([&] { return InfoField(*db0, f_, "clients", "blocked_clients") == "1"; })) << "BLPOP never blocked";
  const auto cut_at = rt::Clock::now();
  server.Stop();
  Drain();
  EXPECT_LT(rt::Clock::now() - cut_at, 1s);

  // In flight when the server went: an i/o failure; still queued: the reconnect failed.
  const std::string io_failed = "i/o with redis server " + server.address() + " failed: ";
  const std::string dial_failed = "dial redis server " + server.address() + " failed: Connection refused";
  const auto texts = failures.Texts();
  ASSERT_EQ(texts.size(), static_cast<size_t>(kPending));
  EXPECT_GE(std::ranges::count_if(texts, [&](const std::string& text) { return text.starts_with(io_failed); }), 1);
  for (const auto& text : texts) EXPECT_TRUE(text.starts_with(io_failed) || text == dial_failed) << text;

  // The new connection authenticated and selected database 3 again.
  server.Start();
  ASSERT_TRUE(db3->Set(f_, "k", "three"));
  EXPECT_EQ(db3->Get(f_, "k").value(), "three");
  EXPECT_EQ(db0->Get(f_, "k").value(), std::nullopt);
}

TEST_F(RedisMultiplexTest, DestroyingTheClientClosesItsConnections) {
  auto& server = RedisServer::Shared();
  server.Start();
  auto conf = ConfFor(server);
  auto observer = MustConnect(conf, runtime_);
  auto client = MustConnect(conf, runtime_);
  ASSERT_TRUE(observer && client);
  const std::set<int64_t> ids{ConnectionId(*client, f_), ConnectionId(*client, f_)};  // one per link
  ASSERT_EQ(ids.size(), 2u);
  const auto open = [&] {
    const auto list = observer->Command(f_, {"CLIENT", "LIST"}).value().str;
    return std::ranges::count_if(ids, [&](int64_t id) { return list.contains("id=" + std::to_string(id) + " "); });
  };
  ASSERT_EQ(open(), 2);

  client.reset();
  EXPECT_TRUE(Eventually([&] { return open() == 0; }));
}

}  // namespace
}  // namespace ubff
