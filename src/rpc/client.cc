#include "rpc/client.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>

#include "rpc/error_detail.h"

namespace ubff::rpc {
namespace {

// gRPC accepts only printable ASCII in text metadata; anything else is left out rather than
// failing the call.
bool IsPrintableAscii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// What a call's own metadata may weigh, counted as HTTP/2 counts a header list (name, value and
// 32 bytes a pair): half of gRPC's default limit of 8 KiB, the rest left for gRPC's own headers.
// A backend refusing one call's headers can break the connection every call shares, so a call
// whose metadata would pass this fails alone, before it starts.
constexpr size_t kMaxMetadataBytes = 4096;
constexpr size_t kPairOverheadBytes = 32;

// A call bound by its request's deadline is given this much longer, so that it always ends after
// the request's own time-out answer: a request past its Timeout gets that answer and no other.
constexpr std::chrono::milliseconds kRequestDeadlineGrace{50};

}  // namespace

ubff::Status PrepareContext(grpc::ClientContext& cc, const CallContext& cx, std::chrono::milliseconds timeout,
                            const std::vector<std::pair<std::string, std::string>>& credentials, const std::string& method) {
  size_t weight = 0;
  auto add = [&](const std::string& k, const std::string& v) {
    weight += k.size() + v.size() + kPairOverheadBytes;
    cc.AddMetadata(k, v);
  };
  for (const auto& [k, v] : cx.metadata)
    if (IsPrintableAscii(v)) add(k, v);
  for (const auto& [k, v] : credentials) add(k, v);
  if (const tracing::Context* trace = cx.fiber.trace()) {
    add("traceparent", tracing::Traceparent(*trace));
    if (!trace->state.empty()) add("tracestate", trace->state);
  }
  if (weight > kMaxMetadataBytes)
    return Fail(CallFailed(method,
                           grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                        fmt::format("the call's metadata of {} bytes is over the {} bytes a call may carry",
                                                    weight, kMaxMetadataBytes)),
                           std::string(cx.fiber.trace_id()), std::string(cx.fiber.span_id())));
  const auto now = std::chrono::steady_clock::now();
  std::chrono::nanoseconds budget = timeout;
  if (cx.fiber.deadline() != std::chrono::steady_clock::time_point::max())
    budget = std::min(budget, std::chrono::nanoseconds(cx.fiber.deadline() - now) + kRequestDeadlineGrace);
  cc.set_deadline(std::chrono::system_clock::now() + std::max(budget, std::chrono::nanoseconds(0)));
  return {};
}

std::string MethodPath(const char* service, const google::protobuf::Descriptor* request,
                       const google::protobuf::Descriptor* response) {
  const auto* desc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(service);
  if (desc) {
    for (int i = 0; i < desc->method_count(); ++i) {
      const auto* m = desc->method(i);
      if (m->input_type() == request && m->output_type() == response) return "/" + std::string(service) + "/" + m->name();
    }
  }
  return "/" + std::string(service) + "/?";
}

Error CallFailed(const std::string& method, const grpc::Status& status, const std::string& trace, const std::string& span) {
  Error err = Error::Backend(FromGrpc(status));
  logging::Write(logging::Level::Error, fmt::format("{} failed, error: {}", method, err.Verbose()), {}, trace, span);
  return err;
}

Error Abandoned() { return Error::Backend({BackendCode::Cancelled, "the request was abandoned", {}}); }

Error Stopping() { return Error::Backend({BackendCode::Cancelled, "the service is stopping", {}}); }

}  // namespace ubff::rpc
