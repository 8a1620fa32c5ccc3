/*
 * Writes the access entry of one answered request, measuring its duration from the request's start
 * to the moment of the call.
 */
#include "http/access_log.h"

#include <fmt/format.h>

#include "base/log.h"

namespace ubff::http {

void LogAccess(const AccessInfo& info, int status) {
  // Whole microseconds give the three decimals: 1234 is written as 1.234ms.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - info.start).count();
  logging::Write(logging::Level::Info, "access",
                 {{"method", info.method}, {"path", info.path}, {"status", std::to_string(status)},
                  {"duration", fmt::format("{:.3f}ms", static_cast<double>(us) / 1000.0)}},
                 info.trace.trace_id, info.trace.span_id);
}

}  // namespace ubff::http
