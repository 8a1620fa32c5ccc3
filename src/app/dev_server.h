// The development server: the service's health, readiness and metrics on an address of their
// own, served by a runtime of their own (one I/O thread), so that it answers when the service's
// runtime is stuck.
//   HealthPath: 200 while every I/O thread of the service's runtime comes round between handlers
//               within `stuck_after`; 503 naming the threads that do not.
//   /readyz:    200 when Redis answers a PING and every backend connection is connected (the
//               gRPC channel's state, a connection asked to connect when idle); 503 naming what is
//               not, and while the service starts or drains.
//   MetricsPath: the metrics in the text exposition format, when EnableMetrics.
//   /openapi.json: the API document of the routes the service serves, when given.
// Thread safety: SetServing may be called from any thread; the rest from the thread that made it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/service_context.h"
#include "config/config.h"
#include "http/server.h"
#include "metrics/process.h"
#include "metrics/sampled.h"
#include "rt/runtime.h"

namespace ubff::app {

inline constexpr std::string_view kReadyPath = "/readyz";
inline constexpr std::string_view kApiDocumentPath = "/openapi.json";

// Whether the configuration serves metrics, and so whether the service records them.
bool MetricsServed(const config::Config& c);

class DevServer {
 public:
  struct Options {
    config::DevServerConf conf;
    std::chrono::milliseconds stuck_after{1000};  // an I/O thread held this long is stuck
    std::chrono::milliseconds check_within{500};   // each readiness check's bound
    std::string api_document;                      // JSON text; none: the path is not served
  };

  // `svc` and `service_runtime` outlive the server.
  DevServer(Options options, const ServiceContext& svc, rt::Runtime& service_runtime);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds and starts serving; throws std::system_error when the address cannot be bound.
  void Start();
  uint16_t port() const { return server_->port(); }
  // Whether the service takes requests: not while it starts, nor once it drains.
  void SetServing(bool serving) { serving_.store(serving); }

 private:
  void Health(http::Response& resp) const;
  void Ready(http::Request& req, http::Response& resp) const;
  void Metrics(http::Response& resp) const;

  const Options options_;
  const ServiceContext& svc_;
  rt::Runtime& service_runtime_;
  std::atomic<bool> serving_{false};
  metrics::ProcessFigures process_;
  metrics::Sampled sampled_;
  rt::Runtime runtime_;  // before the server, which runs on it
  std::unique_ptr<http::Server> server_;
};

}  // namespace ubff::app
