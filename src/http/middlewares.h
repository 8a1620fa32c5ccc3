// The two global middlewares every routed request passes, outermost first.
// Thread safety: their settings are read-only once built; one request is handled by one fiber.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http/message.h"

namespace ubff::http {

struct InterceptorSettings {
  std::vector<std::string> skip_check_header_routes;    // SkipCheckHeaderRoutes
  std::map<std::string, std::string> rename_body_field;  // RenameBodyField
  std::set<std::string> remove_fields_if_open_api;       // RemoveResponseFieldIfOpenApi
};

// The caller-kind header check; an error text when the request may not pass.
std::optional<std::string> HandleHeaders(const Request& req, const std::vector<std::string>& skip_prefixes);

// Caller-kind check, request-body renaming, and renaming/removal on the answer.
Middleware GlobalInterceptor(InterceptorSettings settings);

// Language and request id into the request context and the outgoing call metadata; a request
// whose Accept-Language or X-Request-ID is past its bound (1024 and 256 bytes) is answered 400.
Handler ContextMiddleware(Handler next);

}  // namespace ubff::http
