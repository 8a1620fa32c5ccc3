/*
 * Runs each command on a connection leased from the pool and held for one attempt only. Exec and
 * Pipeline pass their work as a callable to WithRetries, which leases, runs it and starts over
 * after a failure. Ping leases for itself and tries once, under a single deadline.
 */
#include "redis/single_node_client.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <mutex>

namespace redis {
namespace {

// hiredis writes with write(2): a peer that went away would raise SIGPIPE and end the process.
// The failed write is reported as an error anyway, so the signal is ignored unless someone
// installed a handler of their own.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    // A null new action makes sigaction only read the current one, so a handler installed earlier
    // stays.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      std::signal(SIGPIPE, SIG_IGN);
    }
  });
}

}  // namespace

SingleNodeClient::SingleNodeClient(ConnectOptions options, int pool_size, int retries)
    : pool_(std::move(options), pool_size), retries_(std::max(retries, 0)) {
  IgnoreSigpipe();
}

// With `retries_` at 2 the attempts are 0, 1 and 2, each given a full timeout to get its
// connection. An error reply from the server counts as a result here, so it is returned and not
// retried.
template <class Attempt>
auto SingleNodeClient::WithRetries(const Attempt& attempt_once) -> std::invoke_result_t<Attempt, Connection&> {
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt >= retries_;
    auto lease = pool_.Acquire(Pool::Clock::now() + pool_.options().timeout, attempt > 0);
    if (!lease) {
      if (last || !lease.error().io) return Fail(std::move(lease.error().error));
      continue;
    }
    auto result = attempt_once(**lease);
    if (result || last) return result;
  }
}

Status SingleNodeClient::Ping() {
  const auto timeout = pool_.options().timeout;
  const auto deadline = Pool::Clock::now() + timeout;
  auto lease = pool_.Acquire(deadline, false);
  if (!lease) return Fail(std::move(lease.error().error));
  // With a timeout of 500 ms and 120 ms spent acquiring, PING gets at most 380 ms.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Pool::Clock::now());
  if (auto set = (*lease)->SetTimeout(left); !set) return set;
  static constexpr std::array<std::string_view, 1> kPing{"PING"};
  auto reply = (*lease)->Exec(kPing);
  if (!reply) return Fail(std::move(reply.error()));
  // Restored before the reply's type is checked, so an error reply also leaves the connection with
  // its full timeout.
  if (auto set = (*lease)->SetTimeout(timeout); !set) return set;
  if (reply->type == Reply::Type::Error) return Fail(Error::Plain(std::move(reply->str)));
  return {};
}

Result<Reply> SingleNodeClient::Exec(std::span<const std::string_view> argv) {
  return WithRetries([argv](Connection& conn) { return conn.Exec(argv); });
}

Result<std::vector<Reply>> SingleNodeClient::Pipeline(const std::vector<std::vector<std::string>>& commands) {
  // One empty command refuses the whole batch before anything is sent.
  if (std::ranges::any_of(commands, [](const auto& command) { return command.empty(); })) {
    return Fail(Error::Plain("redis command is empty"));
  }
  if (commands.empty()) return std::vector<Reply>{};
  return WithRetries([&commands](Connection& conn) { return conn.Pipeline(commands); });
}

}  // namespace redis
