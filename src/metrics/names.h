// A metric name of ours: the common prefix and the name.
#pragma once

#include <string>
#include <string_view>

#include "metrics/registry.h"

namespace ubff::metrics {

inline std::string Named(std::string_view name) { return std::string(kPrefix) + std::string(name); }

}  // namespace ubff::metrics
