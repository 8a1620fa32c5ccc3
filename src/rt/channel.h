// A bounded hand-over queue between one producer and one consumer, each a coroutine or a plain
// thread. With capacity 0 a send completes only when the consumer takes the value, so the
// producer is never more than one value ahead; a small capacity lets it run that many ahead.
// The producer closes the queue when it has nothing more; the consumer may stop early by
// cancelling (or dropping its end): then every send in progress or to come fails at once, so no
// producer is left waiting for a reader that is gone.
// Thread safety: the Sender is used by the producer only, the Receiver by the consumer only;
// the two may run on any threads at once. No lock is held while a fiber is suspended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/fiber.h"

namespace ubff::rt {

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
class Channel {
 public:
  // The two ends of a new queue that holds up to `capacity` values not yet taken.
  static std::pair<Sender<T>, Receiver<T>> Make(std::size_t capacity = 0) {
    auto state = std::make_shared<Channel>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
  }

  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

 private:
  friend class Sender<T>;
  friend class Receiver<T>;

  bool Send(const Fiber& fiber, T value) {
    uint64_t seq = 0;
    Resume wake;
    {
      std::lock_guard lock(mu_);
      if (cancelled_ || closed_) return false;
      items_.push_back(std::move(value));
      seq = sent_++;
      wake = std::exchange(receiver_, nullptr);
    }
    if (wake) wake();
    // Delivered once the values not yet taken, this one included, fit the capacity.
    auto delivered = [this, seq] { return seq + 1 <= taken_ + capacity_; };
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (delivered()) return true;
        if (cancelled_) return false;
      }
      Suspend(fiber, [&](Resume resume) { Park(sender_, std::move(resume), [&] { return delivered() || cancelled_; }); });
    }
  }

  std::optional<T> Receive(const Fiber& fiber) {
    for (;;) {
      std::optional<T> value;
      Resume wake;
      {
        std::lock_guard lock(mu_);
        if (!items_.empty()) {
          value.emplace(std::move(items_.front()));
          items_.pop_front();
          ++taken_;
          wake = std::exchange(sender_, nullptr);
        } else if (closed_ || cancelled_) {
          return std::nullopt;
        }
      }
      if (value) {
        if (wake) wake();
        return value;
      }
      Suspend(fiber, [&](Resume resume) {
        Park(receiver_, std::move(resume), [&] { return !items_.empty() || closed_ || cancelled_; });
      });
    }
  }

  void Close() {
    Resume wake;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      wake = std::exchange(receiver_, nullptr);
    }
    if (wake) wake();
  }

  void Cancel() {
    Resume wake;
    Resume wake_receiver;
    std::deque<T> dropped;
    {
      std::lock_guard lock(mu_);
      if (cancelled_) return;
      cancelled_ = true;
      dropped.swap(items_);
      wake = std::exchange(sender_, nullptr);
      wake_receiver = std::exchange(receiver_, nullptr);
    }
    if (wake) wake();
    if (wake_receiver) wake_receiver();
    cancelled_flag_.Set();
  }

  // Resumes at once when `ready` already holds; else leaves `resume` in `slot` for the other end.
  template <class Ready>
  void Park(Resume& slot, Resume resume, const Ready& ready) {
    std::unique_lock lock(mu_);
    if (ready()) {
      lock.unlock();
      resume();
    } else {
      slot = std::move(resume);
    }
  }

  const std::size_t capacity_;
  const Abandoned cancelled_flag_ = Abandoned::Settable();
  std::mutex mu_;
  std::deque<T> items_;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
  bool cancelled_ = false;
  Resume sender_;    // the producer waiting for its value to be taken
  Resume receiver_;  // the consumer waiting for a value
};

// The producer's end. Dropping it closes the queue.
template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      Close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { Close(); }

  // Hands `value` over, waiting while the queue is full; false when the consumer has cancelled
  // (before or while waiting) or the queue was closed, and the value is then dropped.
  bool Send(const Fiber& fiber, T value) { return state_->Send(fiber, std::move(value)); }
  // Nothing more comes; the consumer still takes what is queued.
  void Close() {
    if (state_) state_->Close();
  }
  // Set when the consumer cancels: a producer watches it to give up a wait of its own (a backend
  // call) at once.
  const Abandoned& cancelled() const { return state_->cancelled_flag_; }

 private:
  friend class Channel<T>;
  explicit Sender(std::shared_ptr<Channel<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<Channel<T>> state_;
};

// The consumer's end. Dropping it cancels the queue.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      Cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { Cancel(); }

  // The next value, waiting for it; nothing once the queue is closed and empty (or cancelled).
  std::optional<T> Receive(const Fiber& fiber) { return state_->Receive(fiber); }
  // Stops reading: values still queued are dropped and the producer's sends fail from now on.
  void Cancel() {
    if (state_) state_->Cancel();
  }

 private:
  friend class Channel<T>;
  explicit Receiver(std::shared_ptr<Channel<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<Channel<T>> state_;
};

}  // namespace ubff::rt
