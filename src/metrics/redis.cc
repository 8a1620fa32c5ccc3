/*
 * Counts and times Redis commands. The constructor creates every series up front, one histogram
 * and three counters per listed command, and keeps pointers to them. Answered then only searches
 * the list and updates through the pointers. As the list does not change after construction,
 * threads can search it without a lock.
 */
#include "metrics/redis.h"

#include <prometheus/family.h>

#include <algorithm>
#include <array>
#include <string>

#include "metrics/buckets.h"
#include "metrics/names.h"

namespace ubff::metrics {
namespace {

// What the service sends, and the client's own commands.
constexpr std::array<std::string_view, 15> kCommands{"GET",  "SET",     "EXPIRE", "DEL",      "HGET",
                                                     "HGETALL", "HSET", "ZADD",   "ZCOUNT",   "EVALSHA",
                                                     "EVAL", "PING",    "AUTH",   "pipeline", "other"};
// Indexed by the Outcome enum, so the order must stay Ok, Error, Failed.
constexpr std::array<std::string_view, 3> kOutcomes{"ok", "error", "failed"};

// Compares without regard to letter case by clearing bit 0x20: 'g' (0x67) becomes 'G' (0x47). The
// size test comes first because std::equal takes the length from `a` alone.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x & ~0x20) == (y & ~0x20); });
}

}  // namespace

RedisCommands::RedisCommands() {
  auto& calls = prometheus::BuildCounter()
                    .Name(Named("redis_commands_total"))
                    .Help("Redis commands, by name and outcome (ok, error reply, failed: no answer).")
                    .Register(Registry());
  auto& durations = prometheus::BuildHistogram()
                        .Name(Named("redis_command_duration_seconds"))
                        .Help("Time from a Redis command's start to its answer, by name.")
                        .Register(Registry());
  for (std::string_view name : kCommands) {
    Command c{name, {}, &durations.Add({{"command", std::string(name)}}, LatencyBuckets())};
    for (size_t i = 0; i < kOutcomes.size(); ++i)
      c.by_outcome[i] = &calls.Add({{"command", std::string(name)}, {"outcome", std::string(kOutcomes[i])}});
    // Keeps the order of `kCommands`, whose last entry must remain "other" for Answered to work.
    commands_.push_back(c);
  }
}

void RedisCommands::Answered(std::string_view command, Outcome outcome, std::chrono::steady_clock::duration took) {
  // The search stops before the last element, so a name without a match leaves `it` on "other"
  // rather than past the end.
  auto it = std::find_if(commands_.begin(), commands_.end() - 1, [&](const Command& c) { return SameName(c.name, command); });
  it->by_outcome[static_cast<size_t>(outcome)]->Increment();
  it->duration->Observe(std::chrono::duration<double>(took).count());
}

}  // namespace ubff::metrics
