/*
 * Drives ContextMiddleware around small lambda handlers that record what reaches them. A request
 * within the bounds arrives with its language and request id in the context and in the metadata
 * list; one past a bound is answered by the middleware itself. No server is involved, so the tests
 * set the trace id by hand.
 */
#include "http/middlewares.h"

#include <gtest/gtest.h>

namespace ubff::http {
namespace {

Request Make(std::string target, std::vector<std::pair<std::string, std::string>> headers) {
  Request r;
  r.method = "POST";
  r.target = std::move(target);
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  return r;
}

TEST(ContextMiddleware, LanguageAndRequestIdIntoContextAndMetadata) {
  RequestContext seen;
  Handler h = ContextMiddleware([&](Request& req, Response&) { seen = req.ctx; });
  Request req = Make("/x", {{"Accept-Language", "zh-TW,zh;q=0.9"}});
  req.ctx.trace.trace_id = "0123456789abcdef0123456789abcdef";
  Response resp;
  h(req, resp);
  EXPECT_EQ(seen.lang, "zh-TW,zh;q=0.9");
  // Without an X-Request-ID header the trace id serves as the request id.
  EXPECT_EQ(seen.request_id, req.ctx.trace.trace_id);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(seen.metadata, (std::vector<P>{{"lang", "zh-TW,zh;q=0.9"}, {"requestid", req.ctx.trace.trace_id}}));

  Request with_id = Make("/x", {{"X-Request-ID", "rid-1"}});
  h(with_id, resp);
  // No Accept-Language leaves lang unset and adds no metadata entry, rather than an empty one.
  EXPECT_FALSE(seen.lang);
  EXPECT_EQ(seen.metadata, (std::vector<P>{{"requestid", "rid-1"}}));
}

// Both values go out as metadata of every backend call: past its bound either is refused with a
// text naming the header and its bound, and the request goes no further.
TEST(ContextMiddleware, RefusesALanguageOrRequestIdPastItsBound) {
  bool ran = false;
  Handler h = ContextMiddleware([&](Request&, Response&) { ran = true; });
  // The bounds are inclusive: 1024 bytes pass and 1025 do not. The refusal spells the header name
  // its own way, whatever case the request used.
  const struct {
    const char* header;
    size_t bytes;
    const char* refusal;  // null: passes
  } cases[] = {
      {"Accept-Language", 1024, nullptr},
      {"Accept-Language", 1025, "header Accept-Language is longer than 1024 bytes\n"},
      {"accept-language", 9000, "header Accept-Language is longer than 1024 bytes\n"},
      {"X-Request-ID", 256, nullptr},
      {"X-Request-Id", 257, "header X-Request-ID is longer than 256 bytes\n"},
  };
  for (const auto& c : cases) {
    // Reset for each case, or a handler run by an earlier one would hide a refusal that failed to
    // stop the request.
    ran = false;
    Request req = Make("/x", {{c.header, std::string(c.bytes, 'a')}});
    Response resp;
    h(req, resp);
    EXPECT_EQ(ran, !c.refusal) << c.header << " " << c.bytes;
    if (!c.refusal) continue;
    EXPECT_EQ(resp.status, 400);
    EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(resp.body, c.refusal);
  }
}

}  // namespace
}  // namespace ubff::http
