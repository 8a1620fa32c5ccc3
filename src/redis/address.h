// Server addresses as written in the configuration: "host:port" items separated by commas.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ubff::redis {

struct Endpoint {
  std::string host;
  int port = 0;
};

// Splits a `host` value at ",", trimming blanks around each address and dropping empty ones.
std::vector<std::string> SplitAddresses(std::string_view hosts);

// Parses "host:port" or "[v6-host]:port".
Result<Endpoint> ParseAddress(std::string_view address);

// "host:port", as error texts name the server.
std::string HostPort(const Endpoint& endpoint);

}  // namespace ubff::redis
