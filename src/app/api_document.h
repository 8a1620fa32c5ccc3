// The API document (OpenAPI 3.1) of the routes a router holds, written from the route table and
// the records' field tables, never by hand: the build writes it beside the program and the
// development server serves it.
#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <vector>

#include "http/router.h"

namespace ubff::app {

// `skip_check_header_routes`: the paths under which no caller-kind header is asked for.
boost::json::object ApiDocument(const http::Router& router, const std::vector<std::string>& skip_check_header_routes);

}  // namespace ubff::app
