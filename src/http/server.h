// The HTTP/1.1 server on the runtime: connections are read and written asynchronously on the
// runtime's I/O threads, and each routed request runs as a coroutine of its own on its
// connection's strand, so that a request waiting for a backend holds no thread.
// Thread safety: Start, Stop and Wait may be called from any thread; Stop once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/router.h"

namespace ubff::rt {
class Runtime;
}

namespace ubff::http {

struct ServerOptions {
  std::string host = "0.0.0.0";
  uint16_t port = 0;                       // 0: any free port (tests)
  uint64_t max_bytes = 1048576;            // larger bodies are answered 413
  size_t header_limit = 64 * 1024;         // larger header blocks are answered 431
  int max_conns = 10000;                   // connections beyond are answered 503 and closed
  std::chrono::milliseconds timeout{3000}; // a request still running then is answered 503
  size_t max_header_fields = 200;         // more header fields are answered 431
  std::chrono::milliseconds idle_timeout{60000};   // keep-alive connections idle that long are closed
  std::chrono::milliseconds header_timeout{10000}; // a request header still incomplete then: 408
  std::chrono::milliseconds write_timeout{10000};  // a client that takes no answer that long is dropped
  std::chrono::milliseconds shutdown_timeout{5000};
  bool measured = true;  // records its figures while metrics are on (metrics::Enabled at construction)
};

class Server {
 public:
  Server(rt::Runtime& runtime, ServerOptions options, std::shared_ptr<const Router> router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving; throws std::system_error when the address cannot be bound.
  void Start();
  // The bound port.
  uint16_t port() const;
  // Stops accepting, lets running requests (and the work they left behind, such as audit
  // events) finish within the shutdown timeout, then closes what is left.
  void Stop();
  // Blocks until the server has stopped.
  void Wait();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with the connections, which may outlive Stop
};

}  // namespace ubff::http
