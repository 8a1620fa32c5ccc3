#include "http/middlewares.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <fmt/format.h>
#include <memory>

#include "http/json_rewrite.h"
#include "http/path_rules.h"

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

std::optional<std::string> HandleHeaders(const Request& req, const std::vector<std::string>& skip_prefixes) {
  const std::string forwarded = RoutedPath(req.headers.Get("X-Forwarded-Uri"));
  const std::string target = RoutedPath(req.target);
  for (const auto& prefix : skip_prefixes)
    if (PathUnder(forwarded, prefix) || PathUnder(target, prefix)) return std::nullopt;
  if (!req.headers.Get("X-Wuvo-Req-From").empty()) return std::nullopt;
  return "请求来源X-Wuvo-Req-From不能为空";
}

Middleware GlobalInterceptor(InterceptorSettings settings) {
  auto s = std::make_shared<const InterceptorSettings>(std::move(settings));
  return [s](Handler next) -> Handler {
    return [s, next = std::move(next)](Request& req, Response& resp) {
      if (auto err = HandleHeaders(req, s->skip_check_header_routes)) {
        resp.SetBody(400, std::string(kJsonContentType), boost::json::serialize(boost::json::string(*err)));
        return;
      }
      // A streamed body (Request::stream) is the client's bytes, passed on untouched.
      if (!s->rename_body_field.empty() && !req.stream) req.body = RenameFieldsFromJson(req.body, s->rename_body_field, true);
      // The answer's JSON is reshaped by the envelope writer, on the value, before it is written.
      if (!s->rename_body_field.empty()) req.ctx.shaping.renames = &s->rename_body_field;
      if (req.headers.Get("X-Forwarded-Prefix") == "/openapi" && !s->remove_fields_if_open_api.empty())
        req.ctx.shaping.removals = &s->remove_fields_if_open_api;
      next(req, resp);
    };
  };
}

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
    ctx.request_id = rid.empty() ? ctx.trace_id : std::string(rid);
    ctx.metadata.emplace_back("requestid", ctx.request_id);
    next(req, resp);
  };
}

}  // namespace ubff::http
