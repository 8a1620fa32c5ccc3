// The client of one Redis server: commands run on pooled connections, and a command that failed
// at I/O is tried again on a fresh connection up to `retries` more times.
#pragma once

#include "redis/client.h"
#include "redis/pool.h"

namespace redis {

class SingleNodeClient final : public Client {
 public:
  SingleNodeClient(ConnectOptions options, int pool_size, int retries);

  // One PING, all of it (connecting included) within the configured timeout; no retry.
  Status Ping();
  // Opens connections until `count` are idle.
  void Fill(int count) { pool_.Fill(count); }

  Result<std::vector<Reply>> Pipeline(const std::vector<std::vector<std::string>>& commands) override;

 protected:
  Result<Reply> Exec(std::span<const std::string_view> argv) override;

 private:
  template <class Attempt>
  auto WithRetries(const Attempt& attempt_once) -> std::invoke_result_t<Attempt, Connection&>;

  Pool pool_;
  const int retries_;
};

}  // namespace redis
