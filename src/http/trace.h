// Trace and span ids of a request: taken from a W3C "traceparent" header when one is sent,
// otherwise new random ids.
#pragma once

#include <string>
#include <string_view>

namespace ubff::http {

struct TraceIds {
  std::string trace_id;  // 32 lower-case hex characters
  std::string span_id;   // 16 lower-case hex characters
};

TraceIds TraceFromHeader(std::string_view traceparent);

}  // namespace ubff::http
