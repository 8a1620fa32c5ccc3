// The access log: one line per answer, with the request's method, path, status and duration.
#pragma once

#include <chrono>
#include <string>

namespace ubff::http {

struct AccessInfo {
  std::string method;
  std::string path;
  std::string trace;
  std::chrono::steady_clock::time_point start;
};

void LogAccess(const AccessInfo& info, int status);

}  // namespace ubff::http
