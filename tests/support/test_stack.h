// The whole service in-process for integration tests: a real Redis (shared per test program),
// a fake backend standing in for every backend, and the HTTP server on a free port.
#pragma once

#include <functional>
#include <memory>

#include "config/config.h"
#include "app/handler.h"
#include "app/service_context.h"
#include "http/server.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"
#include "support/http_client.h"
#include "support/redis_server.h"

namespace ubff::testsupport {

class TestStack {
 public:
  // `tweak` may change the configuration before the service context is built; `routes` may add
  // routes of the test's own beside the service's.
  explicit TestStack(const std::function<void(config::Config&)>& tweak = {},
                     const std::function<void(app::RouteTable&)>& routes = {});
  ~TestStack();

  uint16_t port() const { return server_->port(); }
  HttpClient Client() const { return HttpClient(port()); }
  app::ServiceContext& svc() { return *svc_; }
  redis::Client& redis() { return *svc_->Redis; }
  FakeBackend& backend() { return *backend_; }
  rt::Runtime& runtime() { return *runtime_; }

  // The configuration every stack starts from (backends on the fake backend, Redis shared).
  static config::Config BaseConfig(const FakeBackend& backend);

 private:
  std::unique_ptr<FakeBackend> backend_;
  std::unique_ptr<rt::Runtime> runtime_;
  std::unique_ptr<app::ServiceContext> svc_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace ubff::testsupport
