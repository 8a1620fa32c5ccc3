// Which request headers carry credentials: their values never reach a log line.
#pragma once

#include <string_view>

bool IsCredentialHeader(std::string_view name);
