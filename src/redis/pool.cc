/*
 * Lends connections out through Acquire and takes them back when a Lease is destroyed. `open_`
 * counts slots rather than finished connections: a slot is claimed under the lock before dialling,
 * which happens unlocked, and is given up if that fails. Waiters sleep on `given_back_` until a
 * connection is idle or a slot is free.
 */
#include "redis/pool.h"

#include <fmt/format.h>

#include <algorithm>

namespace redis {

Pool::Lease::~Lease() {
  // A moved-from lease holds null, so each connection is released once.
  if (conn_) pool_->Release(std::move(conn_));
}

Pool::Pool(ConnectOptions options, int size) : options_(std::move(options)), size_(std::max(size, 1)) {
  idle_.reserve(static_cast<size_t>(size_));
}

std::expected<Pool::Lease, Failure> Pool::Acquire(Clock::time_point deadline, bool fresh) {
  std::unique_ptr<Connection> stale;  // closed outside the lock
  {
    std::unique_lock lock(mu_);
    const auto available = [this] { return !idle_.empty() || open_ < size_; };
    if (!available()) {
      // Counted under the lock, so that those giving something back notify only when somebody
      // waits.
      ++waiting_;
      const bool got = given_back_.wait_until(lock, deadline, available);
      --waiting_;
      if (!got) {
        return std::unexpected(Failure{
            Error::Plain(fmt::format("redis connection pool timeout: all {} connections are busy", size_)), false});
      }
    }
    if (!fresh && !idle_.empty()) {
      Lease lease(this, std::move(idle_.back()));
      idle_.pop_back();
      return lease;
    }
    if (open_ < size_) {
      ++open_;
    } else {
      // Here the pool is full, so the wait above can only have ended with an idle connection
      // present. `open_` stays the same: one closes, one opens.
      stale = std::move(idle_.back());  // its slot goes to the new connection
      idle_.pop_back();
    }
  }
  stale.reset();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  auto opened = Connection::Open(options_, std::min(left, options_.timeout));
  if (!opened) {
    GiveUpSlot();
    return std::unexpected(std::move(opened.error()));
  }
  return Lease(this, std::move(*opened));
}

void Pool::Fill(int count) {
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (static_cast<int>(idle_.size()) >= count || open_ >= size_) return;
      ++open_;
    }
    auto opened = Connection::Open(options_, options_.timeout);
    if (!opened) {
      GiveUpSlot();
      return;
    }
    Release(std::move(*opened));
  }
}

void Pool::GiveUpSlot() {
  std::lock_guard lock(mu_);
  --open_;
  // A freed slot lets one waiter open a connection of its own.
  if (waiting_ > 0) given_back_.notify_one();
}

void Pool::Release(std::unique_ptr<Connection> conn) {
  std::unique_ptr<Connection> broken;  // closed outside the lock
  {
    std::lock_guard lock(mu_);
    if (conn->Broken()) {
      broken = std::move(conn);
      // A broken connection gives its slot back, so a waiter woken below dials a new one instead
      // of finding it idle.
      --open_;
    } else {
      idle_.push_back(std::move(conn));
    }
    if (waiting_ > 0) given_back_.notify_one();
  }
}

}  // namespace redis
