// One multiplexed connection to a Redis server, shared by every caller that picks it. Callers
// hand over their commands already in RESP; the link writes whatever has queued up while the
// previous write was out in one go, reads one continuous stream of replies and hands them back
// in order. It connects on first use and again after a break, and closes itself when the server
// stops answering for longer than the timeout.
// Thread safety: Submit and Open may be called from any thread at once; the link's own state is
// touched only on its strand.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "redis/address.h"
#include "redis/client.h"
#include "rt/pending.h"

namespace ubff::rt {
class Runtime;
}

namespace ubff::redis {

struct LinkOptions {
  Endpoint endpoint;
  // AUTH and SELECT in RESP, sent before anything else on every new connection; an error reply
  // to any of them refuses the connection.
  std::string handshake;
  size_t handshake_replies = 0;
  // The longest a connection may take to be set up, and the longest the server may leave a
  // command unanswered before the connection counts as stalled.
  std::chrono::milliseconds timeout{0};
};

// Why a batch got no replies. `io` marks a failure to talk to the server, which another try on a
// fresh connection may cure; otherwise the server refused the connection.
struct Failure {
  Error error;
  bool io = true;
};

using Answer = std::expected<std::vector<Reply>, Failure>;

// The commands of one caller, sent together, with where their replies go.
struct Batch {
  std::string wire;    // the commands in RESP
  size_t replies = 0;  // one per command
  // The caller gives up then: a batch still unsent by then is dropped instead of sent.
  std::chrono::steady_clock::time_point deadline;
  rt::Pending<Answer> done;
};

// Appends one command to `wire` in RESP.
void AppendCommand(std::string& wire, std::span<const std::string_view> argv);

// "i/o with redis server ADDRESS failed: REASON": the connection broke or the wait ran out.
Error IoError(std::string_view address, std::string_view reason);

class Link {
 public:
  Link(rt::Runtime& runtime, LinkOptions options);
  // Closes the connection (failing what is still queued or in flight) and waits, briefly, until
  // none of the link's handlers is pending any more. Should the wait run out (the runtime's
  // threads are all busy, say with the caller itself), the handlers still hold what they use.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Queues the batch; its `done` is settled with the replies or the reason there are none.
  void Submit(Batch batch);
  // Connects now, unless connected or connecting already.
  void Open();

 private:
  class State;
  std::shared_ptr<State> state_;
  std::future<void> gone_;  // ready once the state, and every handler holding it, are gone
};

}  // namespace ubff::redis
