// One blocking connection to a Redis server. Not thread safe: the pool hands it to one caller at
// a time.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "redis/address.h"
#include "redis/client.h"

struct redisContext;

namespace redis {

struct ConnectOptions {
  Endpoint endpoint;
  std::string username;
  std::string password;
  int db = 0;
  std::chrono::milliseconds timeout{0};  // read and write timeout of every command
};

// Why no reply could be had. `io` marks a failure to talk to the server, which another try on a
// fresh connection may cure; otherwise the server refused (wrong password, bad database) or no
// connection came free in time.
struct Failure {
  Error error;
  bool io = true;
};

class Connection {
 public:
  // Connects, authenticates and selects the database, all within `within`.
  static std::expected<std::unique_ptr<Connection>, Failure> Open(const ConnectOptions& options,
                                                                   std::chrono::milliseconds within);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one command and reads its reply; an error reply is a Reply. Fails only at I/O, which
  // leaves the connection broken.
  Result<Reply> Exec(std::span<const std::string_view> argv);
  // Writes every command, then reads one reply per command.
  Result<std::vector<Reply>> Pipeline(const std::vector<std::vector<std::string>>& commands);
  // Read and write timeout of the commands that follow.
  Status SetTimeout(std::chrono::milliseconds timeout);
  // True once an I/O failure happened: the connection must not be used again.
  bool Broken() const;

 private:
  Connection(redisContext* context, std::string address);
  // Queues the command held in argv_/argv_len_.
  Status Append();
  Result<Reply> Read();
  Error IoError(int error_number) const;

  redisContext* context_;
  std::string address_;
  // Argument pointers and lengths for hiredis, reused from command to command.
  std::vector<const char*> argv_;
  std::vector<size_t> argv_len_;
};

}  // namespace redis
