// Which request headers carry credentials: their values never reach a log line.
#pragma once

#include <string_view>

namespace ubff {

bool IsCredentialHeader(std::string_view name);

}  // namespace ubff
