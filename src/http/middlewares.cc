#include "http/middlewares.h"

#include <fmt/format.h>

namespace ubff::http {
namespace {

// Client values that every backend call of the request carries as metadata: bounded far above
// what browsers and gateways send, so that one client's value cannot make its calls too large
// for a backend (the call layer bounds the metadata as a whole).
struct BoundedHeader {
  std::string_view name;
  size_t max_bytes;
};
constexpr BoundedHeader kBoundedHeaders[] = {{"Accept-Language", 1024}, {"X-Request-ID", 256}};

}  // namespace

Handler ContextMiddleware(Handler next) {
  return [next = std::move(next)](Request& req, Response& resp) {
    for (const auto& [name, max_bytes] : kBoundedHeaders)
      if (req.headers.Get(name).size() > max_bytes) {
        resp.SetBody(400, std::string(kTextContentType), fmt::format("header {} is longer than {} bytes\n", name, max_bytes));
        return;
      }
    auto& ctx = req.ctx;
    ctx.metadata.clear();
    if (auto lang = req.headers.Get("Accept-Language"); !lang.empty()) {
      ctx.lang = std::string(lang);
      ctx.metadata.emplace_back("lang", *ctx.lang);
    }
    auto rid = req.headers.Get("X-Request-ID");
    ctx.request_id = rid.empty() ? ctx.trace.trace_id : std::string(rid);
    ctx.metadata.emplace_back("requestid", ctx.request_id);
    next(req, resp);
  };
}

}  // namespace ubff::http
