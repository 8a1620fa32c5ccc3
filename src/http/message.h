// The request and response seen by middlewares and handlers. The network side (Beast) stays in
// server.cc; everything else works on these plain values.
// Thread safety: a request and its response belong to the one coroutine that handles them.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/fiber.h"

namespace ubff::http {

struct HeaderField {
  std::string name;
  std::string value;
};

// Headers in arrival order; names compare without regard to letter case.
class Headers {
 public:
  std::string_view Get(std::string_view name) const;  // first value, "" when absent
  bool Has(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  void Add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }
  void Set(std::string name, std::string value);  // replaces every field of that name
  // Adds every field of `other`, replacing the fields here of the same names; linear in both.
  void Merge(const Headers& other);
  void Remove(std::string_view name);
  const std::vector<HeaderField>& fields() const { return fields_; }

 private:
  std::vector<HeaderField> fields_;
};

// "x-wuvo-user-id" -> "X-Wuvo-User-Id".
std::string CanonicalHeaderKey(std::string_view name);

// How the JSON answers of a request are reshaped for its caller: keys renamed, and for the open
// API fields removed (the answer is then written with sorted keys). Points into settings that
// live as long as the route table.
struct JsonShaping {
  const std::map<std::string, std::string>* renames = nullptr;
  const std::set<std::string>* removals = nullptr;
};

// What the middlewares learn about a request and hand downstream.
struct RequestContext {
  std::optional<std::string> lang;  // the whole Accept-Language value, when given
  std::string request_id;           // X-Request-ID, else the trace id
  std::string trace_id;             // 32 lower-case hex characters
  std::string span_id;              // 16 lower-case hex characters
  // Outgoing metadata of every backend call made for this request (lower-case keys).
  std::vector<std::pair<std::string, std::string>> metadata;
  // The coroutine the request runs on, with the request's deadline: every backend call and
  // Redis command of the request waits on it.
  rt::Fiber fiber;
  JsonShaping shaping;

  std::string_view Lang() const { return lang ? std::string_view(*lang) : std::string_view(); }
};

struct Request {
  std::string method;   // "GET", "POST", ...
  std::string target;   // the raw request URI: path and query as received
  std::string path;     // the cleaned path the route was matched on
  std::string query;    // the raw query, without "?"
  Headers headers;
  std::string body;
  std::string remote_addr;
  RequestContext ctx;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Runs after the answer has been written to the client, as a coroutine of its own (audit
  // events go out here).
  std::function<void(const rt::Fiber&)> after_write;

  void SetBody(int code, std::string content_type, std::string content) {
    status = code;
    headers.Set("Content-Type", std::move(content_type));
    body = std::move(content);
  }
};

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<Handler(Handler)>;

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

}  // namespace ubff::http
