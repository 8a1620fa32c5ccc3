// The W3C trace context of a unit of work (a request, an audit event, a background task): the
// trace it belongs to, its own span, the caller's trace flags and vendor state. Read from a
// request's "traceparent" and "tracestate" headers, written on every backend call and answer.
#pragma once

#include <string>
#include <string_view>

namespace ubff::tracing {

struct Context {
  std::string trace_id;     // 32 lower-case hex characters
  std::string span_id;      // 16 lower-case hex characters: this work's own span
  std::string flags = "01"; // the caller's trace flags (2 hex characters), "01" when it sent none
  std::string state;        // the caller's "tracestate", passed on unchanged; "" when none
};

// The context of a request: the trace of a valid "traceparent" (with its flags and the
// "tracestate" sent beside it) or a new trace; the span is always new.
Context FromHeaders(std::string_view traceparent, std::string_view tracestate);
// A new trace with a new span: work that no caller started.
Context NewTrace();
std::string NewSpanId();

// "00-<trace id>-<span id>-<flags>": the header a callee receives, this work's span its parent.
std::string Traceparent(const Context& c);
// "00-<trace id>-<span id>-01": the answer's header, naming the span that answered.
std::string Traceresponse(const Context& c);

}  // namespace ubff::tracing
