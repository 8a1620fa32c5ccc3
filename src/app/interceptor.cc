#include "app/interceptor.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <memory>
#include <utility>

#include "http/json_rewrite.h"
#include "http/path_rules.h"

namespace ubff::app {

Status HandleHeaders(const http::Request& req, const std::vector<std::string>& skip_prefixes) {
  const std::string forwarded = http::RoutedPath(req.headers.Get("X-Forwarded-Uri"));
  const std::string target = http::RoutedPath(req.target);
  for (const auto& prefix : skip_prefixes)
    if (http::PathUnder(forwarded, prefix) || http::PathUnder(target, prefix)) return {};
  if (!req.headers.Get("X-Wuvo-Req-From").empty()) return {};
  return Fail(Error::Plain("请求来源X-Wuvo-Req-From不能为空"));
}

http::Middleware GlobalInterceptor(InterceptorSettings settings) {
  auto s = std::make_shared<const InterceptorSettings>(std::move(settings));
  return [s](http::Handler next) -> http::Handler {
    return [s, next = std::move(next)](http::Request& req, http::Response& resp) {
      if (auto passed = HandleHeaders(req, s->skip_check_header_routes); !passed) {
        resp.SetBody(400, std::string(http::kJsonContentType),
                     boost::json::serialize(boost::json::string(passed.error().Text())));
        return;
      }
      // A streamed body (Request::stream) is the client's bytes, passed on untouched.
      if (!s->rename_body_field.empty() && !req.stream) req.body = http::RenameFieldsFromJson(req.body, s->rename_body_field, true);
      // The answer's JSON is reshaped by the envelope writer, on the value, before it is written.
      if (!s->rename_body_field.empty()) req.ctx.shaping.renames = &s->rename_body_field;
      if (req.headers.Get("X-Forwarded-Prefix") == "/openapi" && !s->remove_fields_if_open_api.empty())
        req.ctx.shaping.removals = &s->remove_fields_if_open_api;
      next(req, resp);
    };
  };
}

}  // namespace ubff::app
