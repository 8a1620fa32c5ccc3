// The client of one Redis server over a few multiplexed links. Each command goes to the next
// link in turn; one that failed at I/O is tried again on the same link (which reconnects) up to
// `retries` more times while the caller's deadline allows.
// Thread safety: every member may be called from any fiber or thread at once. Destroying the
// client (no call may still be running then) closes its links and waits briefly for them.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "redis/address.h"
#include "redis/client.h"
#include "redis/link.h"

namespace ubff::redis {

struct NodeOptions {
  Endpoint endpoint;
  std::string username;
  std::string password;
  int db = 0;
  std::chrono::milliseconds timeout{0};  // the longest a caller waits for one try
  int links = 1;
  int retries = 0;
};

// The commands in RESP, one after another; an error when one of them is empty.
Result<std::string> EncodePipeline(const std::vector<std::vector<std::string>>& commands);

class NodeClient final : public Client {
 public:
  // The runtime must outlive the client.
  NodeClient(rt::Runtime& runtime, const NodeOptions& options);

  // One PING, without retry.
  Status Ping(const rt::Fiber& f);
  // Connects every link that is not connected yet.
  void OpenAll();

  Result<std::vector<Reply>> SendPipeline(const rt::Fiber& f, const std::vector<std::vector<std::string>>& commands) override;
  // Public here: a cluster hands each command to the node that owns its key.
  Result<Reply> Exec(const rt::Fiber& f, std::span<const std::string_view> argv) override;

  // Commands already in RESP (`replies` of them), tried as Exec and Pipeline try theirs; a
  // failure keeps whether it was one of talking to the server (for a client that can go
  // elsewhere then).
  Answer Send(const rt::Fiber& f, std::string wire, size_t replies);

  // Commands already in RESP, handed to a link without waiting, so that a caller can have batches
  // on several nodes under way at once. Await each once, on the fiber that started it; it is not
  // tried again.
  struct Started {
    rt::Pending<Answer> done;
    rt::Clock::time_point deadline;
    bool submitted = false;
  };
  Started Start(const rt::Fiber& f, std::string wire, size_t replies);
  Answer Await(const rt::Fiber& f, const Started& started) const;

  const std::string& address() const { return address_; }

 private:
  Answer Send(const rt::Fiber& f, std::string wire, size_t replies, int retries);
  Started Start(const rt::Fiber& f, Link& link, std::string wire, size_t replies) const;
  Link& NextLink();

  const std::string address_;
  const std::chrono::milliseconds timeout_;
  const int retries_;
  std::vector<std::unique_ptr<Link>> links_;
  std::atomic<size_t> next_link_ = 0;
};

}  // namespace ubff::redis
