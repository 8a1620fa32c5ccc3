#include "app/server_options.h"

namespace ubff::app {

http::ServerOptions ServerOptionsOf(const config::Config& c) {
  http::ServerOptions o;
  o.host = c.Host;
  o.port = static_cast<uint16_t>(c.Port);
  o.max_bytes = static_cast<uint64_t>(c.MaxBytes);
  o.max_conns = c.MaxConns;
  o.timeout = std::chrono::milliseconds(c.Timeout);
  o.shutdown_timeout = c.ShutdownTimeout;
  o.header_timeout = c.HeaderTimeout;
  o.write_timeout = c.WriteTimeout;
  return o;
}

}  // namespace ubff::app
