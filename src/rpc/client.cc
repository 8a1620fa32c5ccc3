#include "rpc/client.h"

#include <algorithm>

namespace rpc {
namespace {

// gRPC accepts only printable ASCII in text metadata; anything else is left out rather than
// failing the call.
bool IsPrintableAscii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

void PrepareContext(grpc::ClientContext& cc, const http::RequestContext& rc, std::chrono::milliseconds timeout,
                    const std::vector<std::pair<std::string, std::string>>& credentials) {
  auto now_steady = std::chrono::steady_clock::now();
  auto budget = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  if (rc.deadline != std::chrono::steady_clock::time_point::max())
    budget = std::min(budget, std::chrono::duration_cast<std::chrono::milliseconds>(rc.deadline - now_steady));
  cc.set_deadline(std::chrono::system_clock::now() + std::max(budget, std::chrono::milliseconds(0)));
  for (const auto& [k, v] : rc.metadata)
    if (IsPrintableAscii(v)) cc.AddMetadata(k, v);
  for (const auto& [k, v] : credentials) cc.AddMetadata(k, v);
}

}  // namespace rpc
