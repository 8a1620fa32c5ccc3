// The figures of one backend method: its calls by gRPC status and their latency. The caller
// keeps one per method (made on the method's first call), so an answer reaches its series by
// the status code alone.
// Thread safety: Answered may be called from any thread.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/histogram.h>

#include <array>
#include <chrono>
#include <string>

#include "metrics/resolved.h"

namespace ubff::metrics {

class BackendMethod {
 public:
  // `method` is the method's path, "/package.Service/Method".
  explicit BackendMethod(const std::string& method);

  // `code` is the call's gRPC status code (0 for OK).
  void Answered(int code, std::chrono::steady_clock::duration took);

 private:
  static constexpr int kCodes = 17;  // OK .. UNAUTHENTICATED
  const std::string method_;
  Resolved<prometheus::Histogram> duration_;
  std::array<Resolved<prometheus::Counter>, kCodes> by_code_;
};

}  // namespace ubff::metrics
