// The Redis client: a pool of connections to one node, built from the service's Redis
// configuration. A missing key is an empty optional, never an error; everything else that goes
// wrong is an Error.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/config.h"
#include "base/result.h"

namespace redis {

// One reply of a raw command, script or pipeline step.
struct Reply {
  enum class Type { Nil, Status, String, Integer, Array, Error };
  Type type = Type::Nil;
  std::string str;            // Status, String, Error
  int64_t integer = 0;        // Integer
  std::vector<Reply> elements;  // Array
};

class Client {
 public:
  virtual ~Client() = default;

  Result<std::optional<std::string>> Get(std::string_view key);
  Status Set(std::string_view key, std::string_view value);
  Status SetEx(std::string_view key, std::string_view value, std::chrono::seconds ttl);
  Result<bool> Expire(std::string_view key, std::chrono::seconds ttl);
  Result<int64_t> Del(const std::vector<std::string>& keys);
  Result<std::optional<std::string>> HGet(std::string_view key, std::string_view field);
  Result<std::map<std::string, std::string>> HGetAll(std::string_view key);
  Result<int64_t> HSet(std::string_view key, const std::vector<std::pair<std::string, std::string>>& fields);
  Result<int64_t> ZAdd(std::string_view key, double score, std::string_view member);
  Result<int64_t> ZCount(std::string_view key, std::string_view min, std::string_view max);
  // Runs a Lua script (by its digest, loading it when the server does not know it yet).
  Result<Reply> Eval(std::string_view script, const std::vector<std::string>& keys,
                     const std::vector<std::string>& args);
  // One raw command; an error reply becomes an Error.
  Result<Reply> Command(const std::vector<std::string>& argv);
  // Sends the commands in one round trip and returns one reply per command (error replies
  // stay in place as Reply::Type::Error).
  virtual Result<std::vector<Reply>> Pipeline(const std::vector<std::vector<std::string>>& commands) = 0;

 protected:
  // Runs one command given as views, so that the typed commands above build no strings. An
  // error reply comes back as a Reply; only a failure to reach the server is an Error.
  virtual Result<Reply> Exec(std::span<const std::string_view> argv) = 0;

 private:
  // Exec with an error reply turned into an Error.
  Result<Reply> Run(std::span<const std::string_view> argv);
};

// NewRedisClient: builds the client and, unless disabled, pings the server once.
Result<std::shared_ptr<Client>> NewRedisClient(const app::RedisConf& conf);

}  // namespace redis
