// A backend connection: the gRPC channel a backend's calls go out on. A fixed Target or
// Endpoints gives one channel for good. An etcd key gives a channel over the address list
// registered under it (etcd_follower.h), balanced over as several Endpoints are; when the list
// changes a new channel is made for it and clients take it up on their next call. Calls in
// flight finish on the channel they started on, and gRPC's process-wide subchannel pool lets the
// addresses in both lists keep their connections.
// The connection files its calls until gRPC is done with them (calls_in_flight.h), so that the
// program can end them before the runtime they resume on goes.
// Thread safety: every member may be called from every thread at once.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "base/result.h"
#include "rpc/calls_in_flight.h"

namespace ubff::rpc {

class EtcdFollower;

class Connection {
 public:
  // Opens the connection `conf` describes (Target, else Endpoints, else Etcd). Unless `NonBlock`,
  // waits until etcd has named the backends and until the backend is reachable, and fails when
  // either is not so.
  static Result<std::shared_ptr<Connection>> Open(const config::RpcClientConf& conf, const std::string& service_config_json);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The channel to start calls on now.
  std::shared_ptr<grpc::Channel> channel() const { return channel_.load(); }
  // Grows with each new channel: what was made for an older generation is out of date.
  uint64_t generation() const { return generation_.load(); }
  // Where each call on this connection is filed while it runs.
  const std::shared_ptr<CallsInFlight>& calls() const { return calls_; }
  // For stopping: cancels the calls still running, waits until gRPC is done with each, and
  // refuses later calls.
  void EndCalls() { calls_->Close(); }

 private:
  Connection(grpc::ChannelArguments args, std::string key);
  // Moves the calls to the address list etcd names now. An empty list, or one gRPC cannot
  // balance over, leaves the last list in use.
  ubff::Status Point(const std::vector<std::string>& addresses);

  const grpc::ChannelArguments args_;
  const std::string key_;  // the etcd key, for the log
  // The list in use and its target; after start, touched by the follower's thread only.
  std::vector<std::string> addresses_;
  std::string target_;
  std::atomic<std::shared_ptr<grpc::Channel>> channel_;
  std::atomic<uint64_t> generation_{0};
  const std::shared_ptr<CallsInFlight> calls_ = std::make_shared<CallsInFlight>();
  std::unique_ptr<EtcdFollower> follower_;  // last: stopped before the rest goes
};

}  // namespace ubff::rpc
