// Operations return their result or an error value; they never throw across layers.
#pragma once

#include <expected>

#include "base/error.h"

template <class T>
using Result = std::expected<T, Error>;

// For operations whose success carries nothing.
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
