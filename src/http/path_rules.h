// Path prefix rules (which forwarded paths skip a check, which get a login redirect) decided on
// the path a backend would route: percent-decoded, dot segments resolved, query left out, and a
// prefix matching whole segments only ("/a/b" covers "/a/b" and "/a/b/c", not "/a/bc").
#pragma once

#include <string>
#include <string_view>

namespace ubff::http {

// The path of a request URI as routed: "/v2/user/sso/..%2Flogin-interceptor?x=1" ->
// "/v2/user/login-interceptor".
std::string RoutedPath(std::string_view uri);

// Whether `path` (already routed) lies at or under `prefix` (written as configured).
bool PathUnder(std::string_view path, std::string_view prefix);

}  // namespace ubff::http
