// The access log: one line per answer, with the request's method, path, status and duration.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "metrics/http.h"

namespace ubff::http {

struct AccessInfo {
  std::string method;
  std::string path;
  std::string trace;
  std::chrono::steady_clock::time_point start;
  std::size_t route = metrics::HttpFigures::kUnrouted;  // the index of the route it matched
};

void LogAccess(const AccessInfo& info, int status);

}  // namespace ubff::http
