/*
 * Builds the service around a fake backend and a shared Redis, and takes it down again in an order
 * that keeps each part alive while others use it. Construction goes from configuration to service
 * context, routes and at last the listening server; destruction starts with the server and ends
 * with the backend.
 */
#include "support/test_stack.h"

#include <filesystem>
#include <stdexcept>

#include "base/i18n.h"

#include "app/handler.h"
#include "app/server_options.h"

namespace ubff::testsupport {
namespace {

// The texts are process-wide: built once per test program, from the embedded sets only.
class TextsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { i18n::Init(std::filesystem::temp_directory_path() / "ubff-no-languages-dir"); }
};
// Registered during static initialization, so it is in place before RUN_ALL_TESTS sets up
// environments; googletest owns and deletes the object.
[[maybe_unused]] const auto* const kTexts = ::testing::AddGlobalTestEnvironment(new TextsEnvironment);

}  // namespace

config::Config TestStack::BaseConfig(const FakeBackend& backend) {
  config::Config c;
  c.Name = "user-api";
  c.Host = "127.0.0.1";
  c.Mode = "dev";
  c.DomainUrl = "http://portal.test/login/";
  c.ManageDomainUrl = "http://admin.test/login";
  c.RedisConf.host = RedisServer::Shared().address();
  for (auto* rpc : {&c.UserRpcConf, &c.OrganizationRpcConf, &c.AuditLogRpcConf, &c.ApplicationRpcConf}) {
    rpc->Endpoints = {backend.address()};
    rpc->NonBlock = true;
  }
  c.RawPwdToRpc = false;
  return c;
}

TestStack::TestStack(const std::function<void(config::Config&)>& tweak, const std::function<void(app::RouteTable&)>& routes)
    : backend_(std::make_unique<FakeBackend>()), runtime_(std::make_unique<rt::Runtime>()) {
  RedisServer::Shared().Start();
  // Redis outlives each stack, so keys left by an earlier test are dropped here; a second stack
  // built while one is in use would wipe that one's keys too.
  RedisServer::Shared().Flush();
  config::Config c = BaseConfig(*backend_);
  // Runs before both the context and the server options are made from `c`, so a change reaches
  // both.
  if (tweak) tweak(c);
  auto svc = app::NewServiceContext(c, *runtime_);
  if (!svc) throw std::runtime_error("service context: " + svc.error().Text());
  svc_ = std::move(*svc);
  auto router = std::make_shared<http::Router>();
  app::RegisterHandlers(*router, *svc_);
  if (routes) {
    app::RouteTable extra = app::NewRouteTable(*router, *svc_);
    routes(extra);
  }
  server_ = std::make_unique<http::Server>(*runtime_, app::ServerOptionsOf(c), router);
  server_->Start();
}

TestStack::~TestStack() {
  server_->Stop();
  server_.reset();
  // Calls still running (a held one, say) end while the runtime they resume on is still there.
  app::EndBackendCalls(*svc_);
  backend_->Stop();
  // The context was built on the runtime, so it goes first.
  svc_.reset();
  runtime_.reset();
  backend_.reset();
}

}  // namespace ubff::testsupport
