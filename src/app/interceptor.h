// The service's global interceptor, the outermost middleware of every routed request: the
// caller-kind check, the request body's key renaming, and how the answer is reshaped for its
// caller (renamed keys; fields removed for the open API, the requests under /openapi).
// Thread safety: its settings are read-only once built; one request is handled by one fiber.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "http/message.h"

namespace ubff::app {

struct InterceptorSettings {
  std::vector<std::string> skip_check_header_routes;    // SkipCheckHeaderRoutes
  std::map<std::string, std::string> rename_body_field;  // RenameBodyField
  std::set<std::string> remove_fields_if_open_api;       // RemoveResponseFieldIfOpenApi
};

// The caller-kind header check: fails, with the text the caller is answered, when the request may
// not pass.
Status HandleHeaders(const http::Request& req, const std::vector<std::string>& skip_prefixes);

// Caller-kind check, request-body renaming, and renaming/removal on the answer.
http::Middleware GlobalInterceptor(InterceptorSettings settings);

}  // namespace ubff::app
