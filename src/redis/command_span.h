// A Redis command (or pipeline) as a span of the trace its fiber works for. No exporter is at
// hand, so a span is one debug-level log line when it ends: its name ("redis GET", "redis
// pipeline EXPIRE,SET"), the trace id, a span id of its own, the parent (the fiber's span), the
// duration and the outcome. Never a key or a value: they may be secrets.
// Off (tracing disabled, or the log above debug level) it costs a flag and a level test.
#pragma once

#include <chrono>
#include <string_view>

#include "rt/fiber.h"

namespace ubff::redis {

class CommandSpan {
 public:
  CommandSpan(bool enabled, const rt::Fiber& fiber);
  // Whether the span is logged: a caller may skip building its name when not.
  bool on() const { return fiber_ != nullptr; }
  // Writes the span's line (when on). `name` is the command's or the pipeline's.
  void End(std::string_view name, bool ok) const;

 private:
  const rt::Fiber* fiber_ = nullptr;  // null: off
  std::chrono::steady_clock::time_point start_;
};

}  // namespace ubff::redis
