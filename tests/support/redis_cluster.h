// A real Redis cluster for tests: `masters` redis-server nodes on free loopback ports, the slots
// shared out evenly, ready once every node says the cluster is ok. Killed when it goes away.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/redis_server.h"

namespace ubff::testsupport {

class RedisCluster {
 public:
  explicit RedisCluster(size_t masters = 3);

  // "127.0.0.1:p1,127.0.0.1:p2,...", as the client's `host` names a cluster.
  std::string hosts() const;
  RedisServer& node(size_t i) { return *nodes_.at(i); }
  size_t size() const { return nodes_.size(); }

  // One command to node `i`; the reply as text (an error's text too, arrays joined by spaces).
  std::string Command(size_t i, const std::vector<std::string>& argv) const;
  // The node that owns `slot` now.
  size_t OwnerOf(int slot) const;
  // Moves `slot` and its keys to node `to` as a resharding operator does: the slot is marked
  // importing and migrating, its keys go over a few at a time, then every node learns the owner.
  void MoveSlot(int slot, size_t to);
  // Removes every key of every node.
  void Flush();

 private:
  std::vector<std::unique_ptr<RedisServer>> nodes_;
};

}  // namespace ubff::testsupport
