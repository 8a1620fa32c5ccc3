// What an operation hands back besides its data: the answer's extra headers and the facts its
// audit event needs. An operation returns Result<T> when it has none of these, Outcome<T> when
// it has. T is a record (the envelope's data), void (data null) or one of the special answers
// below.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/result.h"
#include "http/message.h"

namespace ubff::app {

// A redirect: 302 with Location, no body.
struct Redirect {
  std::string location;
};

// A bare status without a body (the gateway's 401).
struct Bare {
  int status = 200;
};

// The answer went out through the route's stream (Ctx::stream) and was finished there.
struct Streamed {};

// The answer of a route that answers in more than one way; std::monostate is the envelope with
// null data.
template <class... A>
using OneOf = std::variant<A...>;

// What the audit event of a request needs from its operation.
struct AuditFacts {
  std::string user_id;          // a user the operation found on its way (a token's owner)
  // The names of the users the request names, when the operation read or gave them (a generated
  // login name, users' names read before they were deleted, users read to check the caller), so
  // that the event need not read them again.
  std::optional<std::string> user_names;
  std::optional<Error> error;   // recorded although the answer is not an error (a redirect)
  std::string app_key;          // the request acted for this application: it is the event's caller
  bool skip = false;            // the request did not count: no event at all
};

template <class T>
struct [[nodiscard]] Outcome {
  Result<T> result;
  http::Headers headers;
  AuditFacts audit;
};

}  // namespace ubff::app
