// A bounded pool of connections to one server. Idle connections wait on a free list (most recently
// used first); a connection that failed at I/O is closed instead of coming back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "redis/connection.h"

namespace redis {

class Pool {
 public:
  using Clock = std::chrono::steady_clock;

  // A connection on loan; it goes back to the pool (or is closed when broken) on destruction.
  class Lease {
   public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    friend class Pool;
    Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  Pool(ConnectOptions options, int size);

  // A connection by `deadline`: an idle one, else a new one while fewer than `size` are open,
  // else the first one given back. `fresh` skips the idle ones (they may be as dead as the one
  // that just failed), closing one of them when the pool is full.
  std::expected<Lease, Failure> Acquire(Clock::time_point deadline, bool fresh);

  // Opens connections until `count` are idle or the pool is full; stops at the first failure.
  void Fill(int count);

  const ConnectOptions& options() const { return options_; }

 private:
  void Release(std::unique_ptr<Connection> conn);
  // Frees the slot of a connection that could not be opened.
  void GiveUpSlot();

  const ConnectOptions options_;
  const int size_;
  std::mutex mu_;
  std::condition_variable given_back_;
  std::vector<std::unique_ptr<Connection>> idle_;  // capacity `size_`: pushing never allocates
  int open_ = 0;                                   // idle, leased, or being opened
  int waiting_ = 0;
};

}  // namespace redis
