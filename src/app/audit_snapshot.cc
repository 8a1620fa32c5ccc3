/*
 * Copies the identifying headers, the target and the trace of a request into one immutable shared
 * record; each header becomes a string of its own, and an absent one is stored as empty text.
 */
#include "app/audit_snapshot.h"

#include <utility>

namespace ubff::app {

std::shared_ptr<const audit::RequestSnapshot> AuditSnapshot(const http::Request& req, std::string app_key) {
  const http::Headers& h = req.headers;
  return std::make_shared<const audit::RequestSnapshot>(audit::RequestSnapshot{
      std::string(h.Get("X-Wuvo-User-Id")), std::string(h.Get("X-Wuvo-Req-From")), std::string(h.Get("X-Wuvo-App-Key")),
      std::string(h.Get("X-Wuvo-Device")), std::string(h.Get("X-Forwarded-Prefix")), std::string(h.Get("X-Forwarded-For")),
      req.target, req.ctx.trace, std::move(app_key)});
}

}  // namespace ubff::app
