// The access log: one line per answer, with the request's method, path, status and duration,
// and its trace and span ids.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/trace_context.h"
#include "metrics/http.h"

namespace ubff::http {

struct AccessInfo {
  std::string method;
  std::string path;
  tracing::Context trace;  // the request's; none for an answer given before a request was read
  std::chrono::steady_clock::time_point start;
  std::size_t route = metrics::HttpFigures::kUnrouted;  // the index of the route it matched
};

void LogAccess(const AccessInfo& info, int status);

}  // namespace ubff::http
