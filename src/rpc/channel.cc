#include "rpc/channel.h"

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>

namespace ubff::rpc {
namespace {

constexpr auto kDialTimeout = std::chrono::seconds(5);

bool IsIpEndpoint(std::string_view ep, bool& v6) {
  auto colon = ep.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(ep.substr(0, colon));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(host, ec);
  if (ec) return false;
  v6 = addr.is_v6();
  return true;
}

}  // namespace

Result<std::string> TargetOf(const config::RpcClientConf& conf) {
  if (!conf.Target.empty()) return conf.Target;
  if (conf.Endpoints.size() == 1) return "dns:///" + conf.Endpoints.front();
  if (conf.Endpoints.size() > 1) {
    // Several endpoints are balanced over directly, which gRPC can do for IP addresses only.
    bool first_v6 = false;
    std::string joined;
    for (const auto& ep : conf.Endpoints) {
      bool v6 = false;
      if (!IsIpEndpoint(ep, v6))
        return Fail(Error::Plain(fmt::format("endpoint {} is not an IP address and port; several endpoints must be, or use Target with a resolver", ep)));
      if (joined.empty()) first_v6 = v6;
      else if (v6 != first_v6) return Fail(Error::Plain("endpoints mix IPv4 and IPv6 addresses"));
      joined += (joined.empty() ? "" : ",") + ep;
    }
    return std::string(first_v6 ? "ipv6:" : "ipv4:") + joined;
  }
  if (!conf.Etcd.Hosts.empty() || !conf.Etcd.Key.empty())
    return Fail(Error::Plain("service discovery through Etcd is not available yet: set Endpoints or Target"));
  return Fail(Error::Plain("no backend address: set Endpoints or Target"));
}

std::string ServiceConfigJson(std::string_view policy) {
  return fmt::format("{{\"loadBalancingPolicy\":\"{}\"}}", policy);
}

Result<std::shared_ptr<grpc::Channel>> NewChannel(const config::RpcClientConf& conf, const std::string& service_config_json) {
  auto target = TargetOf(conf);
  if (!target) return Fail(target.error());
  grpc::ChannelArguments args;
  args.SetServiceConfigJSON(service_config_json);
  if (conf.KeepaliveTime.count() > 0) args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(conf.KeepaliveTime.count()));
  auto channel = grpc::CreateCustomChannel(*target, grpc::InsecureChannelCredentials(), args);
  if (!channel) return Fail(Error::Plain(fmt::format("cannot create a connection to {}", *target)));
  if (!conf.NonBlock && !channel->WaitForConnected(std::chrono::system_clock::now() + kDialTimeout))
    return Fail(Error::Plain(fmt::format("backend {} is not reachable", *target)));
  return channel;
}

}  // namespace ubff::rpc
