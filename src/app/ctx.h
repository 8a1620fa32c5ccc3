// What an operation receives: the request context, a logger bound to it, the service context,
// and (for request operations) the request itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "http/message.h"

namespace app {

struct ServiceContext;

struct Ctx {
  const ServiceContext& svc;
  const http::RequestContext& rc;
  logging::Logger log;
  // The request, absent for background tasks. Operations may set headers on it that the audit
  // record reads (the single-sign-on routes name the application as the caller).
  http::Request* req = nullptr;
  // The user an operation found on its way (say, the owner of a token), for the audit message
  // that is formed after the answer, whatever the outcome.
  mutable std::string audit_user_id;
  // Set by operations whose answer is not an error although the request failed (a redirect
  // carrying the error to the application): the audit record carries this error.
  mutable std::optional<Error> audit_error;
  // Set by operations that refuse a request before it counts as an attempt: no audit event.
  mutable bool skip_audit = false;

  // The Accept-Language value of the request ("" for the process default).
  std::string_view Lang() const { return rc.Lang(); }
  // A context of its own for work that runs after the answer: no request metadata, no deadline.
  static Ctx Background(const ServiceContext& svc, const http::RequestContext& empty, logging::Logger log) {
    return Ctx{svc, empty, std::move(log), nullptr};
  }
  // A request header ("" when absent or for background tasks).
  std::string_view Header(std::string_view name) const { return req ? req->headers.Get(name) : std::string_view(); }
};

}  // namespace app
