/*
 * Turns a client configuration into a gRPC channel and replaces that channel when etcd names other
 * backends. Open chooses the source of addresses, waits for the connection unless NonBlock is set,
 * and starts the follower as its last step. Point turns an address list into a channel: Open calls
 * it for the first list, and the follower's thread calls it for later ones.
 */
#include "rpc/connection.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "base/log.h"
#include "rpc/channel.h"
#include "rpc/etcd_follower.h"

namespace ubff::rpc {
namespace {

constexpr auto kDialTimeout = std::chrono::seconds(5);

}  // namespace

Connection::Connection(grpc::ChannelArguments args, std::string key) : args_(std::move(args)), key_(std::move(key)) {}

// Defined here because destroying follower_ needs the complete EtcdFollower, which the header only
// declares.
Connection::~Connection() = default;

Result<std::shared_ptr<Connection>> Connection::Open(const config::RpcClientConf& conf, const std::string& service_config_json) {
  std::shared_ptr<Connection> conn(new Connection(ChannelArgs(service_config_json, conf.KeepaliveTime), conf.Etcd.Key));
  if (!conf.Target.empty() || !conf.Endpoints.empty()) {
    auto target = conf.Target.empty() ? TargetOf(conf.Endpoints) : Result<std::string>(conf.Target);
    if (!target) return Fail(target.error());
    conn->target_ = *target;
    conn->channel_.store(NewChannel(*target, conn->args_));
  } else if (!conf.Etcd.Hosts.empty() || !conf.Etcd.Key.empty()) {
    if (conf.Etcd.Hosts.empty()) return Fail(Error::Plain("Etcd.Hosts is not set"));
    if (conf.Etcd.Key.empty()) return Fail(Error::Plain("Etcd.Key is not set"));
    conn->follower_ = std::make_unique<EtcdFollower>(conf.Etcd);
    if (conf.NonBlock) {
      // No backend known yet: calls fail at once until etcd names some.
      conn->channel_.store(NewChannel(*TargetOf({}), conn->args_));
    } else {
      auto addresses = conn->follower_->Read();
      if (!addresses) return Fail(addresses.error());
      if (auto pointed = conn->Point(*addresses); !pointed)
        return Fail(Error::Wrap(fmt::format("etcd {}", fmt::join(conf.Etcd.Hosts, ",")), std::move(pointed.error())));
    }
  } else {
    return Fail(Error::Plain("no backend address: set Endpoints, Target or Etcd"));
  }
  if (!conf.NonBlock && !conn->channel()->WaitForConnected(std::chrono::system_clock::now() + kDialTimeout))
    return Fail(Error::Plain(fmt::format("backend {} is not reachable", conn->target_)));
  // Following starts after the last use of target_ above, since from here on the follower's thread
  // may write it without a lock. The handler holds a plain pointer: a shared one would make the
  // connection own itself through follower_ and never be destroyed.
  if (conn->follower_) {
    conn->follower_->Follow([c = conn.get()](const std::vector<std::string>& addresses) {
      if (auto pointed = c->Point(addresses); !pointed)
        logging::Warn("the backend list from etcd is not used: the last list stays in use",
                      {{"key", c->key_}, {"error", pointed.error().Text()}});
    });
  }
  return conn;
}

ubff::Status Connection::Point(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return Fail(Error::Plain(fmt::format("no backend is registered under {}/", key_)));
  if (addresses == addresses_) return {};
  // The target is built before any member changes, so a refused list leaves addresses, target and
  // channel as they were.
  auto target = TargetOf(addresses);
  if (!target) return Fail(std::move(target.error()));
  addresses_ = addresses;
  target_ = *target;
  channel_.store(NewChannel(*target, args_));
  // Raised after the channel is stored, so whoever sees the new generation also gets a channel at
  // least that new.
  ++generation_;
  logging::Info("backends from etcd", {{"key", key_}, {"addresses", fmt::format("{}", fmt::join(addresses_, ","))}});
  return {};
}

}  // namespace ubff::rpc
