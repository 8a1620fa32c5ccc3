// The Redis client of one node, built from the service's Redis configuration: a few multiplexed
// connections on the runtime's I/O threads. The commands of concurrent callers share each
// connection and its round trips (automatic pipelining); replies resolve in order. A caller
// waits by suspending its fiber, never longer than the earlier of its fiber's deadline and the
// configured timeout. A missing key is an empty optional, never an error; everything else that
// goes wrong is an Error.
// Thread safety: every member may be called from any fiber or thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/config.h"
#include "metrics/redis.h"
#include "rt/fiber.h"

namespace ubff::rt {
class Runtime;
}

namespace ubff::redis {

// One reply of a raw command, script or pipeline step.
struct Reply {
  enum class Type { Nil, Status, String, Integer, Array, Error };
  Type type = Type::Nil;
  std::string str;              // Status, String, Error
  int64_t integer = 0;          // Integer
  std::vector<Reply> elements;  // Array
};

// Every failed command is logged once here, with its name (never its arguments: keys and values
// may be secrets), so that a caller that goes on without its result is not silent about it.
class Client {
 public:
  virtual ~Client() = default;

  Result<std::optional<std::string>> Get(const rt::Fiber& f, std::string_view key);
  Status Set(const rt::Fiber& f, std::string_view key, std::string_view value);
  Status SetEx(const rt::Fiber& f, std::string_view key, std::string_view value, std::chrono::seconds ttl);
  Result<bool> Expire(const rt::Fiber& f, std::string_view key, std::chrono::seconds ttl);
  Result<int64_t> Del(const rt::Fiber& f, const std::vector<std::string>& keys);
  Result<std::optional<std::string>> HGet(const rt::Fiber& f, std::string_view key, std::string_view field);
  Result<std::map<std::string, std::string>> HGetAll(const rt::Fiber& f, std::string_view key);
  Result<int64_t> HSet(const rt::Fiber& f, std::string_view key,
                       const std::vector<std::pair<std::string, std::string>>& fields);
  Result<int64_t> ZAdd(const rt::Fiber& f, std::string_view key, double score, std::string_view member);
  Result<int64_t> ZCount(const rt::Fiber& f, std::string_view key, std::string_view min, std::string_view max);
  // Runs a Lua script (by its digest, loading it when the server does not know it yet).
  Result<Reply> Eval(const rt::Fiber& f, std::string_view script, const std::vector<std::string>& keys,
                     const std::vector<std::string>& args);
  // One raw command; an error reply becomes an Error.
  Result<Reply> Command(const rt::Fiber& f, const std::vector<std::string>& argv);
  // Sends the commands together and returns one reply per command (error replies stay in place
  // as Reply::Type::Error).
  Result<std::vector<Reply>> Pipeline(const rt::Fiber& f, const std::vector<std::vector<std::string>>& commands);
  // Whether one script may name all of `keys`: always on one server; in a cluster only when they
  // hash to one slot.
  virtual bool SharesSlot(std::span<const std::string> /*keys*/) const { return true; }
  // Logs each command and pipeline as a span of its fiber's trace (command_span.h). Set before
  // the client is shared.
  void TraceCommands(bool on) { trace_commands_ = on; }
  // Counts every command from now on by name and outcome, with its latency. At start only,
  // before the client is shared.
  void Measure(std::shared_ptr<metrics::RedisCommands> figures) { figures_ = std::move(figures); }

 protected:
  // Runs one command given as views. An error reply comes back as a Reply; only a failure to
  // reach the server (or the wait running out) is an Error.
  virtual Result<Reply> Exec(const rt::Fiber& f, std::span<const std::string_view> argv) = 0;
  virtual Result<std::vector<Reply>> SendPipeline(const rt::Fiber& f, const std::vector<std::vector<std::string>>& commands) = 0;

 private:
  // Exec with an error reply turned into an Error.
  Result<Reply> Run(const rt::Fiber& f, std::span<const std::string_view> argv);
  // Exec, counted when measured.
  Result<Reply> Timed(const rt::Fiber& f, std::span<const std::string_view> argv);

  bool trace_commands_ = false;
  std::shared_ptr<metrics::RedisCommands> figures_;  // null: not measured
};

// NewRedisClient: builds the client on `runtime` and, unless disabled, pings the server once
// (waiting on the calling thread: start-up only).
Result<std::shared_ptr<Client>> NewRedisClient(const config::RedisConf& conf, rt::Runtime& runtime);

}  // namespace ubff::redis
