/*
 * Builds the OpenAPI document by walking the router's routes. A route's describe function, where
 * it has one, returns the operation and is handed one schema set shared by all routes; the walk
 * then adds the name, the tag and the caller-kind header, and files the operation under its path
 * and method. The shared schemas are read out only after the last route, so that they are
 * complete.
 */
#include "app/api_document.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/json/array.hpp>
#include <vector>

#include "base/error_code_list.h"
#include "base/error_codes.h"
#include "http/path_rules.h"
#include "http/record_schema.h"

namespace ubff::app {
namespace {

// The family a route belongs to, from its path: "/v2/user/sso/cas/authorize" is "user/sso".
std::string TagOf(const std::string& path) {
  // The leading slash is skipped, and the first segment never enters a tag made of segments:
  // "/v2/user/login" gives "user". A path of fewer than three segments, such as "/health", is its
  // own tag.
  std::vector<std::string> segments;
  for (size_t i = 1; i <= path.size();) {
    const size_t j = std::min(path.find('/', i), path.size());
    segments.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (segments.size() < 3) return path;
  return segments.size() > 3 ? segments[1] + "/" + segments[2] : segments[1];
}

boost::json::object CallerKindHeader() {
  return {{"name", "X-Wuvo-Req-From"},
          {"in", "header"},
          {"required", true},
          {"description", "who calls: \"App\" for an integrated application (named by X-Wuvo-App-Key), "
                          "any other value for a client of the platform"},
          {"schema", {{"type", "string"}, {"minLength", 1}}}};
}

// The envelope's code: 200 for success, else a code of the error table.
boost::json::object CodeSchema() {
  boost::json::array codes{200};
  std::vector<std::string> texts{"200: succeeded"};
  // Each listed code needs a text, as the result of ErrorCodeText is dereferenced.
  for (ErrorCode code : ErrorCodes()) {
    codes.push_back(code);
    texts.push_back(std::to_string(code) + ": " + ErrorCodeText(code)->Localized("en"));
  }
  return {{"type", "integer"}, {"enum", std::move(codes)}, {"description", boost::algorithm::join(texts, "; ")}};
}

}  // namespace

boost::json::object ApiDocument(const http::Router& router, const std::vector<std::string>& skip_check_header_routes) {
  rec::SchemaSet schemas;
  boost::json::object paths;
  for (const http::Route* route : router.Routes()) {
    boost::json::object op = route->describe ? route->describe(schemas) : boost::json::object{};
    op["operationId"] = route->name;
    op["tags"] = boost::json::array{boost::json::string(TagOf(route->path))};
    bool skip = false;
    // One matching prefix is enough to leave the header out.
    for (const auto& prefix : skip_check_header_routes) skip = skip || http::PathUnder(route->path, prefix);
    if (!skip) {
      // The record may bind the header itself: the check still asks for it.
      boost::json::array params{CallerKindHeader()};
      // The record's own entry for this header, which may be optional there, gives way to the
      // required one; names are compared without case, as HTTP header names are.
      if (auto* own = op.if_contains("parameters"))
        for (auto& p : own->as_array())
          if (!boost::algorithm::iequals(p.at("name").as_string(), "X-Wuvo-Req-From")) params.push_back(std::move(p));
      op["parameters"] = std::move(params);
    }
    if (!op.contains("responses")) op["responses"] = boost::json::object{{"default", {{"description", "the answer"}}}};
    // Methods of one path share an item: GET and POST become its "get" and "post" members.
    auto& item = paths[route->path];
    if (item.is_null()) item = boost::json::object{};
    item.as_object()[boost::algorithm::to_lower_copy(route->method)] = std::move(op);
  }
  boost::json::object components_schemas = schemas.schemas();
  // The envelope schemas refer to this one by name. It is set last, so it replaces any record
  // schema called Code.
  components_schemas["Code"] = CodeSchema();
  return {{"openapi", "3.1.0"},
          {"info", {{"title", "user-api"},
                    {"version", "2"},
                    {"description", "The user-facing API of the identity platform. Every answer but the "
                                    "special ones (redirects, bare refusals, streams) is an envelope "
                                    "{code, message, data}."}}},
          {"paths", std::move(paths)},
          {"components", {{"schemas", std::move(components_schemas)}}}};
}

}  // namespace ubff::app
