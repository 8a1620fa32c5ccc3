/*
 * Runs a small HTTP server whose routes are fixed at construction from the options and whose
 * answers come from live state: the service runtime's stuck threads, an atomic serving flag,
 * Redis, the backend connections and figures sampled when read. The constructor fills the figures
 * and the router before it creates the server, Start opens it, and the destructor stops it.
 * Handlers capture this, so the object must stay in place while the server runs.
 */
#include "app/dev_server.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "app/task_pool.h"
#include "base/log.h"
#include "http/router.h"
#include "metrics/registry.h"
#include "rpc/reachable.h"

namespace ubff::app {
namespace {

constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// The service's own figures that are read at a scrape.
void AddServiceFigures(metrics::Sampled& sampled, const ServiceContext& svc) {
  using prometheus::MetricType;
  // The closures below hold a copy of this pointer, so the pool stays alive as long as they can be
  // called.
  std::shared_ptr<TaskPool> tasks = svc.Tasks;
  // Makes a reader for one member of Load. Each reader calls Now() itself, so the three states in
  // one scrape may come from slightly different moments.
  auto load = [tasks](std::size_t TaskPool::Load::*part) {
    return [tasks, part] { return static_cast<double>(tasks->Now().*part); };
  };
  sampled.Add(MetricType::Gauge, "task_pool_tasks", "Background tasks now: running, held for a slot, queued.",
              {{{{"state", "running"}}, load(&TaskPool::Load::running)},
               {{{"state", "held"}}, load(&TaskPool::Load::held)},
               {{{"state", "queued"}}, load(&TaskPool::Load::queued)}});
  sampled.Add(MetricType::Counter, "log_lines_dropped_total", "Log lines dropped while the log writer was behind.",
              {{{}, [] { return static_cast<double>(logging::LossesSoFar().dropped_lines); }}});
  sampled.Add(MetricType::Counter, "log_values_cut_total", "Log values and lines cut to their size limit.",
              {{{}, [] { return static_cast<double>(logging::LossesSoFar().cut_values); }}});
}

http::ServerOptions OptionsOf(const config::DevServerConf& conf) {
  http::ServerOptions o;
  o.host = conf.Host;
  o.port = static_cast<uint16_t>(conf.Port);
  o.max_conns = 100;
  o.measured = false;  // scrapes and probes are not the service's traffic
  return o;
}

}  // namespace

// EnableMetrics alone is not enough: without the server there is no path to scrape.
bool MetricsServed(const config::Config& c) { return c.DevServer.Enabled && c.DevServer.EnableMetrics; }

DevServer::DevServer(Options options, const ServiceContext& svc, rt::Runtime& service_runtime)
    : options_(std::move(options)),
      svc_(svc),
      service_runtime_(service_runtime),
      runtime_({.io_threads = 1, .compute_threads = 1}) {
  // Registered before the server exists, so no scrape can meet a half-filled list.
  AddServiceFigures(sampled_, svc_);
  auto router = std::make_shared<http::Router>();
  router->Add({"GET", options_.conf.HealthPath, "Health", [this](http::Request&, http::Response& resp) { Health(resp); }});
  router->Add({"GET", std::string(kReadyPath), "Ready", [this](http::Request& req, http::Response& resp) { Ready(req, resp); }});
  if (options_.conf.EnableMetrics)
    router->Add({"GET", options_.conf.MetricsPath, "Metrics", [this](http::Request&, http::Response& resp) { Metrics(resp); }});
  if (!options_.api_document.empty())
    router->Add({"GET", std::string(kApiDocumentPath), "ApiDocument", [this](http::Request&, http::Response& resp) {
                   resp.SetBody(200, std::string(http::kJsonContentType), options_.api_document);
                 }});
  server_ = std::make_unique<http::Server>(runtime_, OptionsOf(options_.conf), std::move(router));
}

// Stop runs before any member is destroyed, so the figures and the runtime still exist at that
// point; afterwards server_ is destroyed before runtime_.
DevServer::~DevServer() { server_->Stop(); }

void DevServer::Start() { server_->Start(); }

void DevServer::Health(http::Response& resp) const {
  // Looks only at the I/O threads: an outage of Redis or a backend leaves this answer at 200 and
  // shows in Ready instead.
  const std::vector<int> stuck = service_runtime_.Stuck(options_.stuck_after);
  if (stuck.empty()) return resp.SetBody(200, std::string(http::kTextContentType), "ok\n");
  resp.SetBody(503, std::string(http::kTextContentType),
               fmt::format("stuck: I/O thread {}\n", fmt::join(stuck, ", ")));
}

void DevServer::Ready(http::Request& req, http::Response& resp) const {
  // Checked first, so a probe during start or drain contacts neither Redis nor a backend.
  if (!serving_.load()) return resp.SetBody(503, std::string(http::kTextContentType), "not ready: not serving\n");
  std::vector<std::string> down;
  const rt::Fiber& fiber = req.ctx.fiber;
  // A failure is collected rather than returned at once, so that one answer names every dependency
  // that is down.
  if (auto pong = svc_.Redis->Command(fiber.WithDeadline(rt::Clock::now() + options_.check_within), {"PING"}); !pong)
    down.push_back("redis: " + pong.error().Text());
  for (const auto& [name, connection] : svc_.Backends) {
    // Each backend gets a fresh deadline because the checks run one after another: at 500 ms each,
    // Redis and three unreachable backends can hold the answer for about 2 s. It is set before the
    // hand-over to the compute thread, so time spent queued there counts against it.
    const auto deadline = std::chrono::system_clock::now() + options_.check_within;
    // The wait blocks a thread: the compute thread of this server's runtime, never its I/O thread.
    if (!rt::Compute(fiber, [&connection, deadline] { return rpc::Reachable(*connection, deadline); }))
      down.push_back("backend " + name + ": not connected");
  }
  if (down.empty()) return resp.SetBody(200, std::string(http::kTextContentType), "ok\n");
  resp.SetBody(503, std::string(http::kTextContentType), fmt::format("not ready: {}\n", fmt::join(down, "; ")));
}

void DevServer::Metrics(http::Response& resp) const {
  resp.SetBody(200, std::string(kExpositionType), metrics::Scrape({&process_, &sampled_}));
}

}  // namespace ubff::app
