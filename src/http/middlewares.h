// The middleware every routed request passes after the interceptor: the request context from the
// request's headers. Thread safety: one request is handled by one fiber.
#pragma once

#include "http/message.h"

namespace ubff::http {

// Language and request id into the request context and the outgoing call metadata; a request
// whose Accept-Language or X-Request-ID is past its bound (1024 and 256 bytes) is answered 400.
Handler ContextMiddleware(Handler next);

}  // namespace ubff::http
