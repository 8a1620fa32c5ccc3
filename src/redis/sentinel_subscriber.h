// Listens for the sentinels' announcement that the master of one name moved: a subscription to
// "+switch-master" on one sentinel at a time, going on to the next when the connection fails or
// breaks. It runs on the runtime's I/O threads and never blocks one.
// Thread safety: build and destroy it outside the runtime's I/O threads; `on_switch` runs on one
// of them.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "redis/address.h"

namespace ubff::rt {
class Runtime;
}

namespace ubff::redis {

struct SubscriberOptions {
  std::vector<Endpoint> sentinels;
  std::string master_name;
  std::string password;  // sent with AUTH first when set
  // The longest connecting to a sentinel and subscribing there may take.
  std::chrono::milliseconds timeout{0};
  // Called with the master's new address each time the master of `master_name` moves.
  std::function<void(const Endpoint&)> on_switch;
};

class SentinelSubscriber {
 public:
  // Connects at once, to the first sentinel. The runtime must outlive the subscriber.
  SentinelSubscriber(rt::Runtime& runtime, SubscriberOptions options);
  // Closes the connection and waits, briefly, for the handlers (as a Link does).
  ~SentinelSubscriber();
  SentinelSubscriber(const SentinelSubscriber&) = delete;
  SentinelSubscriber& operator=(const SentinelSubscriber&) = delete;

 private:
  class State;
  std::shared_ptr<State> state_;
  std::future<void> gone_;  // ready once the state, and every handler holding it, are gone
};

}  // namespace ubff::redis
