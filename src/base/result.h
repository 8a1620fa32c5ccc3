// Operations return their result or an error value; they never throw across layers. A result
// must be looked at: dropping one is a compile error (or says so with a cast to void).
#pragma once

#include <expected>

#include "base/error.h"

namespace ubff {

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT: implicit by design
};

// For operations whose success carries nothing.
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace ubff
