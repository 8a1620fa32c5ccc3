// The process's unique ids (generated user names use them): 39 bits of time in 10 ms units since
// the start time, 8 bits of sequence, 16 bits of machine id. At most 256 ids per 10 ms; a caller
// beyond that waits for the next unit. Two processes whose machine ids differ never give the
// same id.
// Thread safety: Reserve and NextID may be called from any thread and coroutine at once; one
// lock serialises the time unit and the sequence, and nobody waits while holding it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "rt/fiber.h"

namespace ubff::app {

using IPv4 = std::array<uint8_t, 4>;

// This machine's IPv4 addresses: of every interface that is up and not a loopback, in the
// system's order, each address that is IPv4 (or IPv4-mapped IPv6) and not a loopback address.
// An interface listing that fails gives nothing.
std::vector<IPv4> AllIpAddress();

struct IdGeneratorConfig {
  uint8_t algorithm = 0;        // only 0 (time, sequence, machine id) is available
  uint16_t machine_id = 0;      // 0: the last 16 bits of the first address of AllIpAddress
  int64_t start_timestamp = 0;  // Unix seconds; 0: the Unix epoch
};

class IdGenerator {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  using Addresses = std::function<std::vector<IPv4>()>;

  // Fails with "not support algorithm", "can't parse ip address" (no address to derive the
  // machine id from) or when the start time lies in the future.
  static Result<std::unique_ptr<IdGenerator>> New(const IdGeneratorConfig& config, Addresses addresses = AllIpAddress,
                                                  WallClock now = std::chrono::system_clock::now);

  // One id, and the moment from which it may be handed out: now, except for the id that opened
  // a unit because the last one's 256 ids were used up, which waits until that unit has begun
  // (long, when the clock went back). Fails with "over the time limit" once 2^39 units (about
  // 174 years) have passed since the start time.
  struct Reservation {
    uint64_t id = 0;
    std::chrono::system_clock::time_point usable_at;
  };
  Result<Reservation> Reserve();

  // Reserve, then wait (suspending the fiber, never holding the lock) until the id may be handed
  // out, at most until the fiber's deadline: the id is unique either way.
  Result<uint64_t> NextID(const rt::Fiber& fiber);

 private:
  IdGenerator(uint16_t machine_id, std::chrono::system_clock::time_point start, WallClock now)
      : machine_id_(machine_id), start_(start), now_(std::move(now)) {}

  const uint16_t machine_id_;
  const std::chrono::system_clock::time_point start_;
  const WallClock now_;
  std::mutex mu_;
  int64_t last_unit_ = -1;  // the time unit of the last id; -1 before the first
  uint32_t sequence_ = 0;
};

// An id's text form: base 36, digits and lower-case letters.
std::string IdToString(uint64_t id);

}  // namespace ubff::app
