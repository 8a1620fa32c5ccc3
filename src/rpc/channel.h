// Backend connections built from an RPC client configuration.
#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <string>

#include "config/config.h"
#include "base/result.h"

namespace ubff::rpc {

// The gRPC target the configuration leads to: `Target` as given, else the `Endpoints`.
Result<std::string> TargetOf(const config::RpcClientConf& conf);

// The default service configuration of every connection, naming the load-balancing policy.
std::string ServiceConfigJson(std::string_view load_balance_policy);

// Opens a connection; unless `NonBlock`, waits until it is ready (and fails when it is not).
Result<std::shared_ptr<grpc::Channel>> NewChannel(const config::RpcClientConf& conf, const std::string& service_config_json);

}  // namespace ubff::rpc
