// The HTTP server's settings from the configuration's base keys.
#pragma once

#include "config/config.h"
#include "http/server.h"

namespace ubff::app {

http::ServerOptions ServerOptionsOf(const config::Config& c);

}  // namespace ubff::app
