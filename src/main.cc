// user-api: the user bff server.
#include <boost/json/serialize.hpp>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/api_document.h"
#include "app/dev_server.h"
#include "app/handler.h"
#include "app/server_options.h"
#include "app/service_context.h"
#include "base/i18n.h"
#include "base/log.h"
#include "config/config.h"
#include "http/server.h"
#include "metrics/registry.h"
#include "rpc/server_main.h"
#include "rt/runtime.h"

namespace ubff {
namespace {

struct CommandLine {
  std::string config_path = "etc/user-api.yaml";
  bool ok = true;
};

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "-f" || arg == "--f") && i + 1 < argc) {
      cl.config_path = argv[++i];
    } else if (arg.starts_with("-f=") || arg.starts_with("--f=")) {
      cl.config_path = arg.substr(arg.find('=') + 1);
    } else {
      std::cerr << "usage: user-api [-f the config file]\n";
      cl.ok = false;
    }
  }
  return cl;
}

// "volume": files as in "file", in a directory of the service and the host below Path, so that
// the instances sharing one volume each write their own.
logging::Options LogOptionsOf(const config::LogConf& log, const std::string& name) {
  logging::Options o{log.ServiceName.empty() ? name : log.ServiceName, log.Mode, log.Encoding, log.Level, log.Path,
                     log.Rotation, log.KeepDays, log.MaxBackups, log.MaxSize};
  if (o.mode == "volume") {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    o.mode = "file";
    o.path = (std::filesystem::path(o.path) / o.service_name / host).string();
  }
  return o;
}

int Fatal(const std::string& message) {
  logging::Error(message);
  logging::Flush();
  return 1;
}

int Serve(int argc, char** argv, const sigset_t& signals) {
  try {
    i18n::Init(std::filesystem::absolute("languages"));
  } catch (const std::exception& e) {
    return Fatal(e.what());
  }

  CommandLine cl = ParseCommandLine(argc, argv);
  if (!cl.ok) return 2;

  auto config = config::LoadConfig(cl.config_path);
  if (!config) return Fatal(fmt::format("error: config file {}, {}", cl.config_path, config.error().Text()));
  const config::Config& c = *config;
  logging::Configure(LogOptionsOf(c.Log, c.Name));

  // Before anything that records: the clients find out at creation whether to.
  if (app::MetricsServed(c)) metrics::Enable();
  rt::Runtime runtime({.io_threads = c.IoThreads});
  auto svc = app::NewServiceContext(c, runtime);
  if (!svc) return Fatal(svc.error().Text());

  auto router = std::make_shared<http::Router>();
  app::RegisterHandlers(*router, **svc);
  std::unique_ptr<app::DevServer> dev;
  if (c.DevServer.Enabled) {
    // The document of the routes as this configuration serves them.
    app::DevServer::Options options{.conf = c.DevServer,
                                    .api_document = boost::json::serialize(app::ApiDocument(*router, c.SkipCheckHeaderRoutes))};
    dev = std::make_unique<app::DevServer>(std::move(options), **svc, runtime);
    try {
      dev->Start();
    } catch (const std::exception& e) {
      return Fatal(fmt::format("start development server failed: {}", e.what()));
    }
  }

  http::Server server(runtime, app::ServerOptionsOf(c), router);

  // Listening before the start line is printed, so that whoever waits for the line can connect.
  try {
    server.Start();
  } catch (const std::exception& e) {
    return Fatal(fmt::format("start server failed: {}", e.what()));
  }

  std::string listing = "Routes:\n";
  for (const auto& line : router->Listing()) listing += line + "\n";
  std::fputs(listing.c_str(), stdout);
  std::printf("Starting user bff server at %s:%d...\n", c.Host.c_str(), c.Port);
  std::fflush(stdout);
  if (dev) dev->SetServing(true);

  int sig = 0;
  sigwait(&signals, &sig);
  logging::Info("shutting down", {{"signal", std::to_string(sig)}});
  if (dev) dev->SetServing(false);
  server.Stop();
  dev.reset();
  // What the stop gave up may still wait on a backend: its calls end while the runtime they
  // resume on is still there.
  app::EndBackendCalls(**svc);
  svc->reset();
  logging::Flush();
  return 0;
}

}  // namespace
}  // namespace ubff

int main(int argc, char** argv) { return ubff::rpc::RunServerMain(argc, argv, ubff::Serve); }
