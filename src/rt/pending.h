// A value that arrives later, from any thread, awaited by one fiber: the primitive for work that
// overlaps (a backend call started now and awaited after other work) and for replies that come
// back on another thread.
// Thread safety: Settle may be called from any thread, once; Await by one fiber. Copies share
// the value.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "rt/fiber.h"

namespace ubff::rt {

template <class T>
class Pending {
 public:
  Pending() : state_(std::make_shared<State>()) {}

  // Hands over the value and wakes the waiter, if any. Only the first call counts.
  void Settle(T value) const {
    Resume waiter;
    {
      std::lock_guard lock(state_->mu);
      if (state_->value) return;
      state_->value.emplace(std::move(value));
      waiter = std::move(state_->waiter);
      state_->waiter = nullptr;
    }
    if (waiter) waiter();
  }

  bool Ready() const {
    std::lock_guard lock(state_->mu);
    return state_->value.has_value();
  }

  // Waits for the value and takes it.
  T Await(const Fiber& fiber) const {
    Suspend(fiber, [this](Resume resume) { Park(std::move(resume)); });
    return Take();
  }

  // Waits until `deadline`; nothing when the value had not come by then (or the fiber was
  // abandoned). The value may still come later; it is then dropped.
  std::optional<T> AwaitUntil(const Fiber& fiber, Clock::time_point deadline) const {
    if (!SuspendUntil(fiber, deadline, [this](Resume resume) { Park(std::move(resume)); })) {
      std::lock_guard lock(state_->mu);
      state_->waiter = nullptr;
      if (!state_->value) return std::nullopt;
    }
    return Take();
  }

 private:
  struct State {
    std::mutex mu;
    std::optional<T> value;
    Resume waiter;
  };

  void Park(Resume resume) const {
    std::unique_lock lock(state_->mu);
    if (state_->value) {
      lock.unlock();
      resume();
    } else {
      state_->waiter = std::move(resume);
    }
  }

  T Take() const {
    std::lock_guard lock(state_->mu);
    return std::move(*state_->value);
  }

  std::shared_ptr<State> state_;
};

}  // namespace ubff::rt
