// A master with one replica, watched by three redis-sentinel processes (quorum 2) that count a
// master down after a second without answers and fail over within a few: every process real, on
// free loopback ports, killed when the group goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/redis_server.h"

namespace ubff::testsupport {


class SentinelGroup {
 public:
  static constexpr char kMasterName[] = "mymaster";

  struct Options {
    std::string password;           // the servers' (requirepass), which the sentinels are given
    std::string sentinel_password;  // the sentinels' own
  };

  // Starts everything and waits until every sentinel sees the replica in sync and the other two
  // sentinels; throws std::runtime_error when that does not happen in time.
  explicit SentinelGroup(Options options = {});

  // The sentinels' addresses, comma-separated, as `host` takes them.
  std::string sentinel_hosts() const;
  // The master's address as the first sentinel gives it.
  std::string MasterAddress() const;
  // The server at `address` ("127.0.0.1:<port>").
  RedisServer& Server(const std::string& address);
  // Has a sentinel start a failover now (SENTINEL FAILOVER).
  void Failover();
  // Waits until every sentinel gives the same address other than `old` as the master's, and the
  // server there says it is one: that address, or "" when time runs out first.
  std::string WaitForNewMaster(const std::string& old, std::chrono::milliseconds timeout);

 private:
  bool Ready() const;

  std::vector<std::unique_ptr<RedisServer>> servers_;  // the master first
  std::vector<std::unique_ptr<RedisServer>> sentinels_;
};

}  // namespace ubff::testsupport
