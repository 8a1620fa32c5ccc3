// Builds the client the configuration asks for and checks that the server answers.
#include <fmt/format.h>

#include <algorithm>
#include <source_location>

#include "base/log.h"
#include "redis/address.h"
#include "redis/client.h"
#include "redis/node_client.h"
#include "redis/sentinel_client.h"
#include "rt/runtime.h"

namespace ubff::redis {
namespace {

enum class Mode { kSingleNode, kCluster, kSentinel };

Mode ChooseMode(const config::RedisConf& conf, size_t address_count) {
  if (conf.forceCluster) return Mode::kCluster;
  if (!conf.masterName.empty()) return Mode::kSentinel;
  return address_count > 1 ? Mode::kCluster : Mode::kSingleNode;
}

// The caller attribute of log lines: last directory and file name, then the line.
std::string Caller(std::source_location at = std::source_location::current()) {
  std::string_view file = at.file_name();
  if (const auto slash = file.rfind('/'); slash != std::string_view::npos && slash > 0) {
    if (const auto dir = file.rfind('/', slash - 1); dir != std::string_view::npos) file.remove_prefix(dir + 1);
  }
  return fmt::format("{}:{}", file, at.line());
}

NodeOptions NodeOptionsFor(const config::RedisConf& conf, Endpoint endpoint, rt::Runtime& runtime) {
  // More links than I/O threads would not add parallelism, only connections to keep up.
  return {.endpoint = std::move(endpoint),
          .username = conf.username,
          .password = conf.password,
          .db = conf.db,
          .timeout = conf.timeout,
          .links = std::max(1, std::min(conf.poolSize, runtime.io_threads())),
          .retries = conf.retries};
}

Result<std::shared_ptr<NodeClient>> NewNodeClient(const config::RedisConf& conf, std::string_view address,
                                                  rt::Runtime& runtime) {
  auto endpoint = ParseAddress(address);
  if (!endpoint) return Fail(std::move(endpoint.error()));
  return std::make_shared<NodeClient>(runtime, NodeOptionsFor(conf, std::move(*endpoint), runtime));
}

// Start-up only: the calling thread blocks for the ping. The server answered: every link connects
// now rather than on its first command. idleConn is unused: the links are all the connections
// there are, and all of them are opened here.
Status PingAndOpen(const config::RedisConf& conf, NodeClient& client) {
  if (auto pong = client.Ping(rt::Fiber::Thread(rt::Clock::now() + conf.timeout)); !pong) {
    auto error = Error::Wrap(fmt::format("ping redis server {} failed", conf.host), std::move(pong.error()));
    logging::Write(logging::Level::Error, "ping to the redis server failed",
                   {{"hosts", conf.host},
                    {"error", error.Text()},
                    {"forceCluster", conf.forceCluster ? "true" : "false"},
                    {"caller", Caller()}});
    return Fail(Error::Wrap("ping of connection failed", std::move(error)));
  }
  client.OpenAll();
  return {};
}

// `host` holds the sentinels' addresses.
Result<std::shared_ptr<Client>> NewSentinelClient(const config::RedisConf& conf,
                                                  const std::vector<std::string>& addresses, rt::Runtime& runtime) {
  SentinelOptions options{.master_name = conf.masterName,
                          .password = conf.sentinelPassword,
                          .master = NodeOptionsFor(conf, {}, runtime)};
  for (const auto& address : addresses) {
    auto endpoint = ParseAddress(address);
    if (!endpoint) return Fail(std::move(endpoint.error()));
    options.sentinels.push_back(std::move(*endpoint));
  }
  auto client = std::make_shared<SentinelClient>(runtime, std::move(options));
  if (!conf.disablePingOnConnect) {
    // Start-up only: the calling thread blocks for the look-up too.
    auto master = client->Master(rt::Fiber::Thread());
    if (!master) return Fail(std::move(master.error()));
    if (auto ready = PingAndOpen(conf, **master); !ready) return Fail(std::move(ready.error()));
  }
  return std::shared_ptr<Client>(std::move(client));
}

}  // namespace

Result<std::shared_ptr<Client>> NewRedisClient(const config::RedisConf& conf, rt::Runtime& runtime) {
  const auto addresses = SplitAddresses(conf.host);
  if (addresses.empty()) return Fail(Error::Plain("no redis server address in host"));
  switch (ChooseMode(conf, addresses.size())) {
    case Mode::kCluster:
      return Fail(Error::Plain("redis cluster mode is not available yet"));
    case Mode::kSentinel:
      return NewSentinelClient(conf, addresses, runtime);
    case Mode::kSingleNode:
      break;
  }
  auto client = NewNodeClient(conf, addresses.front(), runtime);
  if (!client) return Fail(std::move(client.error()));
  if (!conf.disablePingOnConnect) {
    if (auto ready = PingAndOpen(conf, **client); !ready) return Fail(std::move(ready.error()));
  }
  // traceEnable and metricsEnable are accepted but do nothing: there is no tracing or metrics
  // backend to attach Redis calls to.
  return std::shared_ptr<Client>(std::move(*client));
}

}  // namespace ubff::redis
