// Every code of the error table, for documents that list them.
#pragma once

#include <vector>

#include "base/error.h"

namespace ubff {

// In ascending order.
std::vector<ErrorCode> ErrorCodes();

}  // namespace ubff
