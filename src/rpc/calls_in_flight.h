// The calls of one backend connection that gRPC has not finished with yet. A call's last callback
// settles its waiter, and that wakes a coroutine on the runtime; so before the runtime goes, the
// program ends what is left here and waits until every last callback has run.
// Thread safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace ubff::rpc {

class CallsInFlight {
 public:
  // Files a call about to start, with how to cancel it (the call may be gone by then: `cancel`
  // must check). Nothing once Close has begun: the call must not start.
  std::optional<uint64_t> Enter(std::function<void()> cancel);
  // The call's last callback has done all it does.
  void Left(uint64_t id);
  // Refuses new calls, cancels those filed and waits until each has left.
  void Close();
  // Filed and not yet left.
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable left_;
  bool closed_ = false;
  uint64_t next_ = 0;
  std::map<uint64_t, std::function<void()>> calls_;
};

}  // namespace ubff::rpc
