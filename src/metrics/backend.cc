/*
 * Records answered backend calls in two metric families, a counter by method and status and a
 * histogram of seconds by method. The families are shared by the whole process and registered on
 * first use, while each BackendMethod adds its own method label and goes through its own slots to
 * reach its series.
 */
#include "metrics/backend.h"

#include <prometheus/family.h>

#include "metrics/buckets.h"
#include "metrics/names.h"

namespace ubff::metrics {
namespace {

// The names gRPC gives its status codes, as backends' own metrics show them.
constexpr std::array<std::string_view, 17> kCodeNames{
    "OK",        "CANCELLED",         "UNKNOWN",        "INVALID_ARGUMENT", "DEADLINE_EXCEEDED", "NOT_FOUND",
    "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED",
    "OUT_OF_RANGE", "UNIMPLEMENTED", "INTERNAL", "UNAVAILABLE", "DATA_LOSS", "UNAUTHENTICATED"};

// A function-local static is initialised once even when several threads arrive first together, so
// the family is registered a single time.
prometheus::Family<prometheus::Counter>& Calls() {
  static auto& family = prometheus::BuildCounter()
                            .Name(Named("backend_calls_total"))
                            .Help("Backend calls answered, by method and gRPC status.")
                            .Register(Registry());
  return family;
}

prometheus::Family<prometheus::Histogram>& Durations() {
  static auto& family = prometheus::BuildHistogram()
                            .Name(Named("backend_call_duration_seconds"))
                            .Help("Time from a backend call's start to its answer, by method.")
                            .Register(Registry());
  return family;
}

}  // namespace

BackendMethod::BackendMethod(const std::string& method) : method_(method) {}

void BackendMethod::Answered(int code, std::chrono::steady_clock::duration took) {
  duration_.Get([&]() -> auto& { return Durations().Add({{"method", method_}}, LatencyBuckets()); })
      .Observe(std::chrono::duration<double>(took).count());
  // Guards the index into both `kCodeNames` and `by_code_`: 5 is labelled "NOT_FOUND", while 17 or
  // -1 is labelled with its digits.
  const bool known = code >= 0 && code < kCodes;
  auto find = [&]() -> auto& {
    return Calls().Add(
        {{"method", method_}, {"code", known ? std::string(kCodeNames[static_cast<size_t>(code)]) : std::to_string(code)}});
  };
  // An unlisted code has no slot, so it is looked up by labels at each call. Add returns the
  // existing counter for equal labels, so the count carries on.
  if (!known) return find().Increment();
  by_code_[static_cast<size_t>(code)].Get(find).Increment();
}

}  // namespace ubff::metrics
