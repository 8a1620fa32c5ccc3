// Builds the client the configuration asks for and checks that the server answers.
#include <fmt/format.h>

#include <algorithm>
#include <source_location>

#include "base/log.h"
#include "metrics/registry.h"
#include "redis/address.h"
#include "redis/client.h"
#include "redis/cluster_client.h"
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

// The options of every server's client but its address. More links than I/O threads would not
// add parallelism, only connections to keep up. idleConn has nothing to set: the links are all the
// connections there are, each shared by every caller and opened at start.
NodeOptions NodeTemplate(const config::RedisConf& conf, rt::Runtime& runtime) {
  return {.username = conf.username,
          .password = conf.password,
          .db = conf.db,
          .timeout = conf.timeout,
          .links = std::max(1, std::min(conf.poolSize, runtime.io_threads())),
          .retries = conf.retries};
}

Result<std::vector<Endpoint>> ParseAddresses(const std::vector<std::string>& addresses) {
  std::vector<Endpoint> out;
  for (const auto& address : addresses) {
    auto endpoint = ParseAddress(address);
    if (!endpoint) return Fail(std::move(endpoint.error()));
    out.push_back(std::move(*endpoint));
  }
  return out;
}

// Logs a failed start-up check as one line and gives the error creation fails with.
Error PingFailed(const config::RedisConf& conf, Error cause) {
  auto error = Error::Wrap(fmt::format("ping redis server {} failed", conf.host), std::move(cause));
  logging::Write(logging::Level::Error, "ping to the redis server failed",
                 {{"hosts", conf.host},
                  {"error", error.Text()},
                  {"forceCluster", conf.forceCluster ? "true" : "false"},
                  {"caller", Caller()}});
  return Error::Wrap("ping of connection failed", std::move(error));
}

// Start-up only: the calling thread blocks for the ping. The server answered: every link connects
// now rather than on its first command.
Status PingAndOpen(const config::RedisConf& conf, NodeClient& client) {
  if (auto pong = client.Ping(rt::Fiber::Thread(rt::Clock::now() + conf.timeout)); !pong) {
    return Fail(PingFailed(conf, std::move(pong.error())));
  }
  client.OpenAll();
  return {};
}

Result<std::shared_ptr<Client>> NewSingleNodeClient(const config::RedisConf& conf, Endpoint endpoint,
                                                    rt::Runtime& runtime) {
  auto options = NodeTemplate(conf, runtime);
  options.endpoint = std::move(endpoint);
  auto client = std::make_shared<NodeClient>(runtime, options);
  if (!conf.disablePingOnConnect) {
    if (auto ready = PingAndOpen(conf, *client); !ready) return Fail(std::move(ready.error()));
  }
  return std::shared_ptr<Client>(std::move(client));
}

Result<std::shared_ptr<Client>> NewClusterClient(const config::RedisConf& conf, std::vector<Endpoint> seeds,
                                                 rt::Runtime& runtime) {
  auto client = std::make_shared<ClusterClient>(runtime, NodeTemplate(conf, runtime), seeds);
  if (!conf.disablePingOnConnect) {
    // Reading the slot map is the cluster's ping. Start-up only: the calling thread blocks.
    if (auto map = client->Refresh(rt::Fiber::Thread(rt::Clock::now() + conf.timeout)); !map) {
      return Fail(PingFailed(conf, std::move(map.error())));
    }
    client->OpenAll();
  }
  return std::shared_ptr<Client>(std::move(client));
}

// `host` holds the sentinels' addresses.
Result<std::shared_ptr<Client>> NewSentinelClient(const config::RedisConf& conf, std::vector<Endpoint> sentinels,
                                                  rt::Runtime& runtime) {
  SentinelOptions options{.sentinels = std::move(sentinels),
                          .master_name = conf.masterName,
                          .password = conf.sentinelPassword,
                          .master = NodeTemplate(conf, runtime)};
  auto client = std::make_shared<SentinelClient>(runtime, std::move(options));
  if (!conf.disablePingOnConnect) {
    // Start-up only: the calling thread blocks for the look-up too.
    auto master = client->Master(rt::Fiber::Thread());
    if (!master) return Fail(std::move(master.error()));
    if (auto ready = PingAndOpen(conf, **master); !ready) return Fail(std::move(ready.error()));
  }
  return std::shared_ptr<Client>(std::move(client));
}

Result<std::shared_ptr<Client>> NewClientOfMode(const config::RedisConf& conf, rt::Runtime& runtime) {
  const auto addresses = SplitAddresses(conf.host);
  if (addresses.empty()) return Fail(Error::Plain("no redis server address in host"));
  auto endpoints = ParseAddresses(addresses);
  if (!endpoints) return Fail(std::move(endpoints.error()));
  switch (ChooseMode(conf, addresses.size())) {
    case Mode::kCluster:
      return NewClusterClient(conf, std::move(*endpoints), runtime);
    case Mode::kSentinel:
      return NewSentinelClient(conf, std::move(*endpoints), runtime);
    case Mode::kSingleNode:
      break;
  }
  return NewSingleNodeClient(conf, std::move(endpoints->front()), runtime);
}

}  // namespace

Result<std::shared_ptr<Client>> NewRedisClient(const config::RedisConf& conf, rt::Runtime& runtime) {
  auto client = NewClientOfMode(conf, runtime);
  if (client) (*client)->TraceCommands(conf.traceEnable);
  if (client && conf.metricsEnable && metrics::Enabled()) (*client)->Measure(std::make_shared<metrics::RedisCommands>());
  return client;
}

}  // namespace ubff::redis
