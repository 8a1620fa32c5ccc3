// The gRPC channels backend connections are made of (connection.h puts them together).
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "base/result.h"

namespace ubff::rpc {

// The gRPC target of an address list: one address through the DNS resolver, several (IP
// addresses and ports only) balanced over directly, none a target whose calls fail at once.
Result<std::string> TargetOf(const std::vector<std::string>& addresses);

// The default service configuration of every connection, naming the load-balancing policy.
std::string ServiceConfigJson(std::string_view load_balance_policy);

// The arguments of every channel: the service configuration, the connection's keepalive (0: the
// library's) and how soon a peer that went away is tried again.
grpc::ChannelArguments ChannelArgs(const std::string& service_config_json, std::chrono::milliseconds keepalive_time);

// A channel to `target`, connecting in the background.
std::shared_ptr<grpc::Channel> NewChannel(const std::string& target, const grpc::ChannelArguments& args);

}  // namespace ubff::rpc
