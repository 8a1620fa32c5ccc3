#include "rpc/channel.h"

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <boost/asio/ip/address.hpp>

namespace ubff::rpc {
namespace {

// A peer that went away is tried again after 100 ms, the pause growing (×1.6, ±20 %) to at most
// 1 s: a restarted backend is used again about a second after it is back, while a dead one sees
// about one connection attempt a second. gRPC's own pauses (1 s growing to 120 s) kept a
// restarted backend unused for many seconds. How long one attempt may take to connect stays
// gRPC's (20 s): a slow peer must still be able to.
constexpr int kInitialReconnectBackoffMs = 100;
constexpr int kMaxReconnectBackoffMs = 1000;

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

Result<std::string> TargetOf(const std::vector<std::string>& addresses) {
  if (addresses.size() == 1) return "dns:///" + addresses.front();
  // Several addresses are balanced over directly, which gRPC can do for IP addresses only. An
  // empty list is a valid target whose calls fail with "empty address list".
  bool first_v6 = false;
  std::string joined;
  for (const auto& ep : addresses) {
    bool v6 = false;
    if (!IsIpEndpoint(ep, v6))
      return Fail(Error::Plain(fmt::format("endpoint {} is not an IP address and port; several endpoints must be, or use Target with a resolver", ep)));
    if (joined.empty()) first_v6 = v6;
    else if (v6 != first_v6) return Fail(Error::Plain("endpoints mix IPv4 and IPv6 addresses"));
    joined += (joined.empty() ? "" : ",") + ep;
  }
  return std::string(first_v6 ? "ipv6:" : "ipv4:") + joined;
}

std::string ServiceConfigJson(std::string_view policy) {
  return fmt::format("{{\"loadBalancingPolicy\":\"{}\"}}", policy);
}

grpc::ChannelArguments ChannelArgs(const std::string& service_config_json, std::chrono::milliseconds keepalive_time) {
  grpc::ChannelArguments args;
  args.SetServiceConfigJSON(service_config_json);
  if (keepalive_time.count() > 0) args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(keepalive_time.count()));
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, kInitialReconnectBackoffMs);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kMaxReconnectBackoffMs);
  return args;
}

std::shared_ptr<grpc::Channel> NewChannel(const std::string& target, const grpc::ChannelArguments& args) {
  return grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
}

}  // namespace ubff::rpc
