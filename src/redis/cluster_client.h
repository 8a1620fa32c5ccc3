// The client of a Redis cluster: each command goes to the node that owns its key's slot, over
// that node's multiplexed links. The slot map is read from the cluster (CLUSTER SLOTS) at start
// and again, in the background and one reading at a time, whenever a reply says a slot moved or
// a node stopped answering. A MOVED reply is followed at once (and that slot's owner noted); an
// ASK reply is followed for that one command. Until the map is known, commands go to a seed node
// and its redirects lead them on.
// A pipeline is split by node, the parts sent at once, and the replies put back in the caller's
// order. It is not a transaction: when one node fails, the commands on the others have run and
// the caller gets the failure, as from a single server.
// Thread safety: every member may be called from any fiber or thread at once.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "redis/client.h"
#include "redis/node_client.h"
#include "redis/slots.h"

namespace ubff::redis {

class ClusterClient final : public Client, public std::enable_shared_from_this<ClusterClient> {
 public:
  // `node` is the template of every node's client (its endpoint and database unused); `seeds` the
  // configured addresses. The runtime must outlive the client.
  ClusterClient(rt::Runtime& runtime, NodeOptions node, const std::vector<Endpoint>& seeds);

  // Reads the slot map now, from the first node that answers.
  Status Refresh(const rt::Fiber& f);
  // Connects every link of every known node.
  void OpenAll();

  bool SharesSlot(std::span<const std::string> keys) const override;

 protected:
  Result<Reply> Exec(const rt::Fiber& f, std::span<const std::string_view> argv) override;
  Result<std::vector<Reply>> SendPipeline(const rt::Fiber& f, const std::vector<std::vector<std::string>>& commands) override;

 private:
  // The client of the node at "host:port", made on first use; it lives as long as this client.
  NodeClient& Node(const std::string& address);
  std::vector<NodeClient*> Nodes() const;
  // The owner of `slot` as last known, or a seed when none is (or for no key: slot < 0).
  NodeClient& Owner(int slot);
  // Reads the slot map in the background, unless a reading is under way.
  void RefreshLater();
  // A command following a redirect: its keys all live in one slot, or none.
  Result<Reply> Route(const rt::Fiber& f, std::span<const std::string_view> argv, int slot);
  // DEL, EXISTS and the like over keys of several slots: one command per slot, the counts added.
  Result<Reply> SplitBySlot(const rt::Fiber& f, std::span<const std::string_view> argv);

  rt::Runtime& runtime_;
  const NodeOptions template_;
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<NodeClient>> nodes_;  // guarded by mu_; never shrinks
  std::vector<NodeClient*> seeds_;
  std::atomic<size_t> next_seed_ = 0;
  std::unique_ptr<std::array<std::atomic<NodeClient*>, kSlotCount>> owners_;
  std::atomic<bool> refreshing_ = false;
};

}  // namespace ubff::redis
