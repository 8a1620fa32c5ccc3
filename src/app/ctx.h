// What an operation receives, read-only: the request context (language, ids, outgoing metadata,
// and the fiber the request runs on with its deadline), a logger bound to it, the service
// context and the request's headers. Background work gets a context of its own.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "http/message.h"
#include "rpc/call_context.h"

namespace ubff::app {

struct ServiceContext;

// The request record of a route that binds nothing at all.
struct NoRequest {};

struct Ctx {
  Ctx(const ServiceContext& svc, const http::RequestContext& rc, logging::Logger log,
      const http::Headers* headers = nullptr, http::Stream* stream = nullptr)
      : svc(svc), rc(rc), call{Traced(rc), rc.metadata}, log(std::move(log)),
        headers(headers), stream(stream) {}

  const ServiceContext& svc;
  const http::RequestContext& rc;
  // What every backend call made for this work carries; its fiber carries the work's trace.
  rpc::CallContext call;
  logging::Logger log;
  // The request's headers; null for background work.
  const http::Headers* headers = nullptr;
  // The connection of a streaming route (its body in pieces, its answer in chunks); null for
  // every other route and for background work.
  http::Stream* stream = nullptr;

  // The Accept-Language value of the request ("" for the process default).
  std::string_view Lang() const { return rc.Lang(); }
  // What backend calls and Redis commands wait on (with the trace they belong to).
  const rt::Fiber& fiber() const { return call.fiber; }
  // A request header ("" when absent or for background work).
  std::string_view Header(std::string_view name) const { return headers ? headers->Get(name) : std::string_view(); }

 private:
  // The request's fiber with the request's trace, when it has one.
  static rt::Fiber Traced(const http::RequestContext& rc) {
    if (rc.trace.trace_id.empty()) return rc.fiber;
    return rc.fiber.WithTrace(std::make_shared<const tracing::Context>(rc.trace));
  }
};

}  // namespace ubff::app
