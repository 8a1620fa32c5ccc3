/*
 * Splits a comma-separated setting into trimmed addresses, parses one address into an Endpoint,
 * and writes an Endpoint back as text.
 */
#include "redis/address.h"

#include <fmt/format.h>

#include <charconv>

namespace ubff::redis {
namespace {

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<std::string> SplitAddresses(std::string_view hosts) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = hosts.find(',');
    // For the last item comma is npos, so substr takes the rest; "a:1, ,b:2" gives "a:1" and
    // "b:2".
    if (auto item = Trim(hosts.substr(0, comma)); !item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) return out;
    hosts.remove_prefix(comma + 1);
  }
}

Result<Endpoint> ParseAddress(std::string_view address) {
  const auto invalid = [&](std::string_view why) {
    return Fail(Error::Plain(fmt::format("invalid redis address \"{}\": {}", address, why)));
  };
  // The last colon is the separator, so a v6 host keeps its own: "[::1]:6379" splits into "[::1]"
  // and "6379", then loses its brackets.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return invalid("missing port");
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return invalid("missing host");
  int port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit without an error, so the end check is what refuses
  // "6379x".
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
    return invalid("bad port");
  }
  return Endpoint{std::string(host), port};
}

std::string HostPort(const Endpoint& endpoint) { return fmt::format("{}:{}", endpoint.host, endpoint.port); }

}  // namespace ubff::redis
