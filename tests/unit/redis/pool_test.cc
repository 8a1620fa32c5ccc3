// The connection pool under load, when it runs dry, and when the server goes away.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "redis/pool.h"
#include "redis_conf.h"

namespace {

using namespace std::chrono_literals;
using redis::Pool;
using testsupport::RedisServer;

// Runs the connection pool, and the client built on it, against real Redis servers and checks who
// gets a connection, when a caller gives up, and when a dead connection is replaced. The first
// test holds a lease itself to starve the pool; the others go through a client. Connection reuse
// is judged from the server's own counter, read here before and after the load: equal readings
// mean nothing was dialled in between. The reading travels through the client as well, so it needs
// a working connection.
int64_t ConnectionsReceived(redis::Client& client) {
  auto info = client.Command({"INFO", "stats"});
  EXPECT_TRUE(info) << info.error().Text();
  const std::string key = "total_connections_received:";
  const auto at = info->str.find(key);
  return std::stoll(info->str.substr(at + key.size()));
}

TEST(RedisPool, CallersWaitForAConnectionAndTimeOutWhenNoneComesBack) {
  auto& server = RedisServer::Shared();
  server.Start();
  Pool pool(redis::ConnectOptions{.endpoint = {"127.0.0.1", server.port()}, .timeout = 2000ms}, 1);

  auto held = pool.Acquire(Pool::Clock::now() + 2s, false);
  ASSERT_TRUE(held) << held.error().error.Text();
  // Kept for its address, which is compared below with what the waiter got; it is not dereferenced
  // once the lease has moved on.
  const redis::Connection* first = &**held;

  auto starved = pool.Acquire(Pool::Clock::now() + 100ms, false);
  ASSERT_FALSE(starved);
  EXPECT_FALSE(starved.error().io);  // not worth a retry
  EXPECT_EQ(starved.error().error.Text(), "redis connection pool timeout: all 1 connections are busy");

  auto waiter = std::async(std::launch::async, [&] {
    auto lease = pool.Acquire(Pool::Clock::now() + 10s, false);
    return lease ? &**lease : nullptr;
  });
  // Gives the waiter time to block in Acquire before the lease is dropped at the closing brace.
  // Should it be late, it finds the connection idle and the check still holds.
  std::this_thread::sleep_for(50ms);
  { auto given_back = std::move(*held); }
  EXPECT_EQ(waiter.get(), first);  // the waiter got the one given back; no second connection
}

TEST(RedisClient, ManyThreadsShareAPoolOfTwo) {
  auto& server = RedisServer::Shared();
  server.Start();
  // The shared server may hold an n from before; INCR counts a missing key from 0, so the final
  // value depends on this.
  server.Flush();
  auto conf = ConfFor(server);
  conf.poolSize = 2;
  conf.idleConn = 2;
  auto client = MustConnect(conf);
  ASSERT_TRUE(client);
  const int64_t connections_before = ConnectionsReceived(*client);

  constexpr int kThreads = 8;
  constexpr int kIncrements = 250;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        if (!client->Command({"INCR", "n"})) ++failures;
        if (!client->Get("n")) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures, 0);
  // 8 threads with 250 increments each make 2000; a lost or repeated INCR would show here.
  EXPECT_EQ(client->Get("n").value(), std::to_string(kThreads * kIncrements));
  EXPECT_EQ(ConnectionsReceived(*client), connections_before);  // the two opened at start did all
}

TEST(RedisClient, RetriesOnAFreshConnectionAfterTheServerRestarted) {
  RedisServer server;
  for (const int retries : {0, 1}) {
    SCOPED_TRACE(retries);
    auto conf = ConfFor(server);
    conf.poolSize = 1;
    conf.idleConn = 1;
    conf.retries = retries;
    auto client = MustConnect(conf);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Set("k", "v"));

    server.Stop();
    server.Start();  // same port, data gone, the pooled connection dead

    auto first = client->Get("k");
    if (retries == 0) {
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error().Text().rfind("i/o with redis server " + server.address() + " failed: ", 0), 0u)
          << first.error().Text();
    } else {
      ASSERT_TRUE(first) << first.error().Text();
      // Two layers: the call itself worked, and the key is absent because the restart lost it.
      EXPECT_EQ(*first, std::nullopt);
    }
    // The dead connection was dropped, not pooled again.
    auto next = client->Get("k");
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ(*next, std::nullopt);
  }
}

TEST(RedisClient, AStalledServerTimesOutInsteadOfHanging) {
  RedisServer server;
  auto conf = ConfFor(server);
  conf.timeout = 200ms;
  auto client = MustConnect(conf);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Command({"CLIENT", "PAUSE", "1500", "ALL"}));  // the server answers nobody meanwhile

  const std::string timed_out = "i/o with redis server " + server.address() + " failed: i/o timeout";
  auto get = client->Get("k");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().Text(), timed_out);

  testing::internal::CaptureStderr();
  // Has to run inside the 1500 ms pause. The dial gets through; the ping that checks the new
  // connection does not, hence the nested error text.
  auto another = redis::NewRedisClient(conf);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(another);
  EXPECT_EQ(another.error().Text(),
            "ping of connection failed: ping redis server " + server.address() + " failed: " + timed_out);
}

}  // namespace
