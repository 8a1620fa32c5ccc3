/*
 * Builds a cluster by hand from separate server processes: each node is given its slots, the first
 * node is introduced to the others, and the constructor returns only once all of them agree. After
 * that everything goes through Command, which flattens a reply to one string that the other
 * methods compare or take apart. Slot ownership is not stored here: OwnerOf asks the nodes each
 * time, so it stays right after MoveSlot.
 */
#include "support/redis_cluster.h"

#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/eventually.h"

namespace ubff::testsupport {
namespace {

constexpr int kSlots = 16384;
constexpr auto kReadyTimeout = std::chrono::seconds(20);

// Whether a node's own line of CLUSTER NODES ("<id> <address> <flags> <master> <ping> <pong>
// <epoch> <link> <slots>...") lists `slot` among its ranges ("5461-10922", "42"; "[...]" marks a
// migration, not ownership).
bool LineOwns(const std::string& line, int slot) {
  std::istringstream fields(line);
  std::string field;
  // Skips the eight fixed fields; a node without slots has nothing after them, and owns nothing.
  for (int i = 0; i < 8 && fields >> field; ++i) {
  }
  while (fields >> field) {
    if (field.front() == '[') continue;
    // "5461-10922" gives 5461 and 10922, both inclusive; "42" has no dash and gives 42 for both
    // ends.
    const auto dash = field.find('-');
    const int first = std::stoi(field.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(field.substr(dash + 1));
    if (slot >= first && slot <= last) return true;
  }
  return false;
}

}  // namespace

RedisCluster::RedisCluster(size_t masters) {
  for (size_t i = 0; i < masters; ++i) nodes_.push_back(std::make_unique<RedisServer>(RedisServer::Options{.cluster = true}));
  for (size_t i = 0; i < masters; ++i) {
    // Multiplying before dividing leaves no gap or overlap: three masters get 0-5460, 5461-10921
    // and 10922-16383.
    const auto first = static_cast<int>(i) * kSlots / static_cast<int>(masters);
    const auto last = static_cast<int>(i + 1) * kSlots / static_cast<int>(masters) - 1;
    if (const auto added = Command(i, {"CLUSTER", "ADDSLOTSRANGE", std::to_string(first), std::to_string(last)});
        added != "OK") {
      throw std::runtime_error("CLUSTER ADDSLOTSRANGE failed: " + added);
    }
  }
  // Node 0 meets each of the others, and gossip introduces them to one another. The bus port is
  // passed because it is a free port of its own, not the one Redis derives from the client port.
  for (size_t i = 1; i < masters; ++i) {
    Command(0, {"CLUSTER", "MEET", "127.0.0.1", std::to_string(nodes_[i]->port()), std::to_string(nodes_[i]->bus_port())});
  }
  const auto ready = [&] {
    for (size_t i = 0; i < masters; ++i) {
      const auto info = Command(i, {"CLUSTER", "INFO"});
      // The closing "\r" keeps a count of 3 from matching 30. The count is needed besides the
      // state, so that no node is still unknown to another.
      if (info.find("cluster_state:ok") == std::string::npos ||
          info.find("cluster_known_nodes:" + std::to_string(masters) + "\r") == std::string::npos) {
        return false;
      }
    }
    return true;
  };
  if (!Eventually(ready, kReadyTimeout)) throw std::runtime_error("the redis cluster did not form");
}

std::string RedisCluster::hosts() const {
  std::string out;
  for (const auto& node : nodes_) out += (out.empty() ? "" : ",") + node->address();
  return out;
}

std::string RedisCluster::Command(size_t i, const std::vector<std::string>& argv) const {
  std::string out;
  // An empty array becomes an empty string, which MoveSlot reads as "no keys left".
  for (const auto& part : nodes_.at(i)->Query(argv)) out += (out.empty() ? "" : " ") + part;
  return out;
}

size_t RedisCluster::OwnerOf(int slot) const {
  for (size_t i = 0; i < nodes_.size(); ++i) {
    std::istringstream lines(Command(i, {"CLUSTER", "NODES"}));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("myself") != std::string::npos && LineOwns(line, slot)) return i;
    }
  }
  throw std::runtime_error("no node owns slot " + std::to_string(slot));
}

void RedisCluster::MoveSlot(int slot, size_t to) {
  const size_t from = OwnerOf(slot);
  if (from == to) return;
  const auto slot_text = std::to_string(slot);
  const auto from_id = Command(from, {"CLUSTER", "MYID"});
  const auto to_id = Command(to, {"CLUSTER", "MYID"});
  // The importing side comes first: once the old owner is migrating, it answers ASK for keys it
  // lacks, and the target must be ready to take those clients.
  Command(to, {"CLUSTER", "SETSLOT", slot_text, "IMPORTING", from_id});
  Command(from, {"CLUSTER", "SETSLOT", slot_text, "MIGRATING", to_id});
  while (true) {
    // MIGRATE removes the keys it moved from the source, so asking again yields the next ten until
    // the slot is empty.
    const auto keys = Command(from, {"CLUSTER", "GETKEYSINSLOT", slot_text, "10"});
    if (keys.empty()) break;
    // The empty string stands where a single key would go; the real keys follow KEYS. Database 0
    // is the only one a cluster has, and 5000 is the timeout in milliseconds.
    std::vector<std::string> migrate{"MIGRATE", "127.0.0.1", std::to_string(nodes_[to]->port()), "", "0", "5000", "KEYS"};
    for (size_t pos = 0; pos <= keys.size();) {
      const auto end = keys.find(' ', pos);
      migrate.push_back(keys.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    // NOKEY means that the listed keys were gone by then, for instance expired, so the loop just
    // looks again.
    if (const auto moved = Command(from, migrate); moved != "OK" && moved != "NOKEY") {
      throw std::runtime_error("MIGRATE failed: " + moved);
    }
  }
  // The new owner first, so that the old one's MOVED never points at a node that would bounce it.
  Command(to, {"CLUSTER", "SETSLOT", slot_text, "NODE", to_id});
  Command(from, {"CLUSTER", "SETSLOT", slot_text, "NODE", to_id});
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (i != from && i != to) Command(i, {"CLUSTER", "SETSLOT", slot_text, "NODE", to_id});
  }
}

void RedisCluster::Flush() {
  for (size_t i = 0; i < nodes_.size(); ++i) Command(i, {"FLUSHALL"});
}

}  // namespace ubff::testsupport
