// The client of a master that sentinels watch over. The master's address is asked of the
// sentinels in turn, and commands go to it through a NodeClient. The master is looked up again
// when it moves: a sentinel announces "+switch-master" (heard on a subscription to one sentinel at
// a time), or the master answers READONLY or cannot be reached. One look-up runs at a time; the
// callers that fail meanwhile wait for it rather than start their own. A command that failed that
// way is tried again on the master then current, up to `retries` more times while the caller's
// deadline allows.
// The client of each master address used stays until this client goes, and is used again should
// the master come back there: destroying a NodeClient waits for its links, which must happen
// neither on an I/O thread nor under a caller's fiber.
// Thread safety: every member may be called from any fiber or thread at once. Destroying the
// client (no call may still be running then) stops its background work and waits briefly for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "redis/address.h"
#include "redis/client.h"
#include "redis/node_client.h"

namespace ubff::redis {

class SentinelSubscriber;

struct SentinelOptions {
  std::vector<Endpoint> sentinels;
  std::string master_name;
  std::string password;  // the sentinels' own (AUTH on them when set)
  // The master's client as each master address gets it (its endpoint is set then); `retries` are
  // this client's.
  NodeOptions master;
};

class SentinelClient final : public Client {
 public:
  // Starts listening to the sentinels; the master is first looked up on the first command or
  // Master. The runtime must outlive the client.
  SentinelClient(rt::Runtime& runtime, SentinelOptions options);
  ~SentinelClient() override;
  SentinelClient(const SentinelClient&) = delete;
  SentinelClient& operator=(const SentinelClient&) = delete;

  // The client of the master, looked up now unless known; an error names the sentinels and the
  // master when none of them gave its address.
  Result<std::shared_ptr<NodeClient>> Master(const rt::Fiber& f);


 protected:
  Result<Reply> Exec(const rt::Fiber& f, std::span<const std::string_view> argv) override;
  Result<std::vector<Reply>> SendPipeline(const rt::Fiber& f, const std::vector<std::vector<std::string>>& commands) override;

 private:
  class Core;

  Answer Send(const rt::Fiber& f, std::string wire, size_t replies);

  const int retries_;
  std::shared_ptr<Core> core_;  // shared with the look-up under way
  std::unique_ptr<SentinelSubscriber> subscriber_;
};

}  // namespace ubff::redis
