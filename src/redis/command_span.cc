/*
 * Times one command from construction to End, with a null fiber pointer as the only sign that
 * nothing is to be logged.
 */
#include "redis/command_span.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/trace_context.h"

namespace ubff::redis {

CommandSpan::CommandSpan(bool enabled, const rt::Fiber& fiber) {
  if (!enabled || !logging::Enabled(logging::Level::Debug)) return;
  // Only the address is kept, so the fiber must still exist when End reads its trace and span ids.
  fiber_ = &fiber;
  start_ = std::chrono::steady_clock::now();
}

void CommandSpan::End(std::string_view name, bool ok) const {
  if (fiber_ == nullptr) return;
  // Whole microseconds, printed below as milliseconds: 1234 becomes 1.234ms.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
  // A command of work that has no trace starts one.
  const std::string trace = fiber_->trace() ? std::string(fiber_->trace_id()) : tracing::NewTrace().trace_id;
  logging::Write(logging::Level::Debug, fmt::format("redis {}", name),
                 {{"parent", std::string(fiber_->span_id())},
                  {"duration", fmt::format("{:.3f}ms", static_cast<double>(us) / 1000.0)},
                  {"outcome", ok ? "ok" : "error"}},
                 trace, tracing::NewSpanId());
}

}  // namespace ubff::redis
