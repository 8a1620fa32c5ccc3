// What an operation receives: the request context, a logger bound to it, the service context,
// and (for request operations) the request itself.
#pragma once

#include <string_view>

#include "base/log.h"
#include "http/message.h"

namespace app {

struct ServiceContext;

struct Ctx {
  const ServiceContext& svc;
  const http::RequestContext& rc;
  logging::Logger log;
  const http::Request* req = nullptr;  // absent for background tasks

  // The Accept-Language value of the request ("" for the process default).
  std::string_view Lang() const { return rc.Lang(); }
  // A request header ("" when absent or for background tasks).
  std::string_view Header(std::string_view name) const { return req ? req->headers.Get(name) : std::string_view(); }
};

}  // namespace app
