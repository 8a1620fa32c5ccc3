/*
 * Keeps unfinished calls in a map under one mutex. Close sets its flag and copies the cancels
 * under the same lock, so a call is either refused by Enter or cancelled.
 */
#include "rpc/calls_in_flight.h"

#include <utility>
#include <vector>

namespace ubff::rpc {

std::optional<uint64_t> CallsInFlight::Enter(std::function<void()> cancel) {
  std::lock_guard lock(mu_);
  if (closed_) return std::nullopt;
  const uint64_t id = next_++;
  calls_.emplace(id, std::move(cancel));
  return id;
}

void CallsInFlight::Left(uint64_t id) {
  {
    std::lock_guard lock(mu_);
    calls_.erase(id);
  }
  left_.notify_all();
}

void CallsInFlight::Close() {
  std::vector<std::function<void()>> cancels;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Copied while the entries stay filed: the wait below ends only once Left has erased each one.
    for (const auto& [id, cancel] : calls_) cancels.push_back(cancel);
  }
  // Outside the lock: gRPC may run a call's last callback within its cancel.
  for (const auto& cancel : cancels) cancel();
  std::unique_lock lock(mu_);
  left_.wait(lock, [this] { return calls_.empty(); });
}

size_t CallsInFlight::size() const {
  std::lock_guard lock(mu_);
  return calls_.size();
}

}  // namespace ubff::rpc
