/*
 * Runs a small Redis group and follows it through a failover. The constructor starts the master,
 * then the replica that needs its port, then the sentinels, and returns only once Ready holds. A
 * test then calls Failover, or brings the master down through Server, and passes the old address
 * to WaitForNewMaster. Every address comes from asking the sentinels, since the order of servers_
 * says nothing about roles after a failover.
 */
#include "support/sentinel_group.h"

#include <algorithm>
#include <stdexcept>

#include "support/eventually.h"

namespace ubff::testsupport {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);

// The value after `key` in a flattened list of fields and values ("" when missing).
std::string Field(const std::vector<std::string>& fields, const std::string& key) {
  // Steps over field and value pairs; the bound on i + 1 leaves out a last field without a value
  // and ends at once on an empty list.
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (fields[i] == key) return fields[i + 1];
  }
  return {};
}

// The master's address as `sentinel` gives it ("" when it knows none).
std::string MasterAddressAt(const RedisServer& sentinel) {
  const auto reply = sentinel.Query({"SENTINEL", "GET-MASTER-ADDR-BY-NAME", SentinelGroup::kMasterName});
  return reply.size() == 2 ? reply[0] + ":" + reply[1] : std::string();
}

}  // namespace

SentinelGroup::SentinelGroup(Options options) {
  servers_.push_back(std::make_unique<RedisServer>(RedisServer::Options{.requirepass = options.password}));
  const int master_port = servers_.front()->port();
  servers_.push_back(
      std::make_unique<RedisServer>(RedisServer::Options{.requirepass = options.password, .replica_of = master_port}));
  std::vector<std::string> config{
      "sentinel monitor " + std::string(kMasterName) + " 127.0.0.1 " + std::to_string(master_port) + " 2",
      "sentinel down-after-milliseconds " + std::string(kMasterName) + " 1000",
      "sentinel failover-timeout " + std::string(kMasterName) + " 3000"};
  // The sentinels log in to master and replica with this password; without one the line is left
  // out, as it would lack its last argument.
  if (!options.password.empty()) config.push_back("sentinel auth-pass " + std::string(kMasterName) + " " + options.password);
  for (int i = 0; i < 3; ++i) {
    sentinels_.push_back(std::make_unique<RedisServer>(
        RedisServer::Options{.requirepass = options.sentinel_password, .sentinel_config = config}));
  }
  if (!Eventually([this] { return Ready(); }, kStartTimeout)) {
    throw std::runtime_error("the sentinels did not come to know the replica and each other in time");
  }
}

bool SentinelGroup::Ready() const {
  return std::ranges::all_of(sentinels_, [](const auto& sentinel) {
    const auto master = sentinel->Query({"SENTINEL", "MASTER", kMasterName});
    const auto replicas = sentinel->Query({"SENTINEL", "REPLICAS", kMasterName});
    // Each of the three sentinels must count 3 - 1 = 2 others. With one replica, the first
    // "master-link-status" found is that replica's.
    return Field(master, "num-other-sentinels") == "2" && Field(replicas, "master-link-status") == "ok";
  });
}

std::string SentinelGroup::sentinel_hosts() const {
  std::string hosts;
  for (const auto& sentinel : sentinels_) hosts += (hosts.empty() ? "" : ",") + sentinel->address();
  return hosts;
}

std::string SentinelGroup::MasterAddress() const { return MasterAddressAt(*sentinels_.front()); }

RedisServer& SentinelGroup::Server(const std::string& address) {
  for (const auto& server : servers_) {
    if (server->address() == address) return *server;
  }
  throw std::runtime_error("no server of the group at " + address);
}

void SentinelGroup::Failover() {
  // OK means only that the failover has begun, so the master's address may still be the old one
  // when this returns.
  const auto reply = sentinels_.front()->Query({"SENTINEL", "FAILOVER", kMasterName});
  if (reply != std::vector<std::string>{"OK"}) throw std::runtime_error("SENTINEL FAILOVER failed: " + reply.front());
}

std::string SentinelGroup::WaitForNewMaster(const std::string& old, std::chrono::milliseconds timeout) {
  std::string master;
  const bool moved = Eventually(
      [&] {
        master = MasterAddress();
        if (master.empty() || master == old) return false;
        // The other sentinels learn of the new master a little after the one that led the
        // failover, so one answer is not enough.
        const bool agreed = std::ranges::all_of(
            sentinels_, [&](const auto& sentinel) { return MasterAddressAt(*sentinel) == master; });
        return agreed && Server(master).Query({"ROLE"}).front() == "master";
      },
      timeout);
  // After a timeout `master` still holds the last address polled, perhaps the old one, so it is
  // not returned.
  return moved ? master : std::string();
}

}  // namespace ubff::testsupport
