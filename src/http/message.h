// The request and response seen by middlewares and handlers. The network side (Beast) stays in
// the server's files; everything else works on these plain values.
// Thread safety: a request and its response belong to the one coroutine that handles them.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/trace_context.h"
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
  tracing::Context trace;           // the request's trace and its own span
  // Outgoing metadata of every backend call made for this request (lower-case keys).
  std::vector<std::pair<std::string, std::string>> metadata;
  // The coroutine the request runs on, with the request's deadline: every backend call and
  // Redis command of the request waits on it.
  rt::Fiber fiber;
  JsonShaping shaping;

  std::string_view Lang() const { return lang ? std::string_view(*lang) : std::string_view(); }
};

// The connection as the handler of a streaming route sees it (Route::stream): the request body
// read in pieces and the answer written in chunks as they come, each read and write suspending
// the request's coroutine. The server reads no body before such a handler runs. The answer is
// the handler's Response as usual while nothing was written here; once a chunk went out it is
// the chunked answer written here, ended by Finish, or cut off when the handler returns without
// finishing it: the connection then closes without the terminating chunk, so that the client
// sees a broken transfer and never takes a part for the whole. Whatever the handler does, a body
// left unread closes the connection after the answer.
class Stream {
 public:
  virtual ~Stream() = default;
  // Reads body bytes into `into` until it is full or the body has ended: fewer bytes than asked
  // for mean the end. Fails when the client breaks off, the request times out or the body is
  // malformed or grows past the size limit; for the last two the client is answered 400 or 413
  // (and the connection closed) whatever the handler answers.
  virtual Result<size_t> Read(std::span<char> into) = 0;
  // The status and headers of the chunked answer; they go out with its first chunk.
  virtual void Head(int status, Headers headers) = 0;
  // Writes one chunk (the head first), waiting until the connection has taken it. An empty chunk
  // writes nothing.
  virtual Status Write(std::string_view chunk) = 0;
  // Ends the chunked answer (the head first when nothing was written yet).
  virtual Status Finish() = 0;
  // Whether the chunked answer has begun: from then on an error can no longer be answered.
  virtual bool Started() const = 0;
};

struct Request {
  std::string method;   // "GET", "POST", ...
  std::string target;   // the raw request URI: path and query as received
  std::string path;     // the cleaned path the route was matched on
  std::string query;    // the raw query, without "?"
  Headers headers;
  std::string body;     // empty for a streaming route: its body comes through `stream`
  std::string remote_addr;
  RequestContext ctx;
  Stream* stream = nullptr;  // set for a streaming route only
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
