// The HTTP server's settings from the configuration's base keys.
#pragma once

#include "app/config.h"
#include "http/server.h"

namespace app {

http::ServerOptions ServerOptionsOf(const Config& c);

}  // namespace app
