// The development server beside a running service: the figures a scrape shows after a few
// requests (in a text the exposition linter accepts), readiness as Redis and a backend go and
// come back, and health as an I/O thread of the service is held.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <regex>
#include <string>

#include "app/dev_server.h"
#include "metrics/registry.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/token.pb.h"
#include "support/eventually.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

using testsupport::Eventually;
using testsupport::HttpClient;
using testsupport::RedisServer;
using testsupport::TestStack;

constexpr const char* kVerifyToken = "/qix.svc.user.TokenService/VerifyToken";

// Recording is switched on before anything that records is made, as at start.
struct MetricsOn {
  MetricsOn() { metrics::Enable(); }
};

// A stack that records its figures, with its development server on a free port.
struct DevStack : MetricsOn {
  explicit DevStack(std::chrono::milliseconds stuck_after = std::chrono::milliseconds(1000))
      : dev({.conf = {.Enabled = true, .Host = "127.0.0.1", .Port = 0}, .stuck_after = stuck_after}, stack.svc(),
            stack.runtime()) {
    dev.Start();
    dev.SetServing(true);
  }
  HttpClient Dev() const { return HttpClient(dev.port()); }
  std::optional<testsupport::HttpAnswer> Get(const std::string& path) const { return Dev().Request("GET", path); }

  TestStack stack;
  app::DevServer dev;
};

// The value of the series `name{labels}` in a scrape, when it is there. `labels` is written as
// the text shows them (sorted by name).
std::optional<double> Value(const std::string& scrape, const std::string& series) {
  const auto at = scrape.find("\n" + series + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(scrape.substr(at + series.size() + 2));
}

// promtool's verdict on a scrape: its exit status and what it said.
std::pair<int, std::string> PromtoolCheck(const std::string& scrape) {
  const auto file = std::filesystem::temp_directory_path() / ("ubff-scrape-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(file) << scrape;
  std::string said;
  FILE* p = ::popen(("promtool check metrics < " + file.string() + " 2>&1").c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) said += buf;
  const int status = p ? ::pclose(p) : -1;
  std::filesystem::remove(file);
  return {status, said};
}

TEST(DevServer, ScrapeShowsRequestsBackendCallsAndRedisCommands) {
  DevStack s;
  std::atomic<bool> fail = false;
  s.stack.backend().On<qix::svc::user::VerifyTokenRequest, qix::svc::user::VerifyTokenResponse>(
      kVerifyToken, [&](const auto&, auto&) { return fail ? grpc::Status(grpc::StatusCode::UNAVAILABLE, "down") : grpc::Status::OK; });
  auto client = s.stack.Client();
  auto verify = [&](const std::string& body) {
    return client.Request("POST", "/v2/user/token/verify-token",
                          {{"X-Wuvo-Req-From", "App"}, {"Content-Type", "application/json"}}, body);
  };
  ASSERT_EQ(verify(R"({"token":"t","token_type":1})")->status, 200);
  ASSERT_EQ(verify("{")->status, 400);
  fail = true;
  ASSERT_EQ(verify(R"({"token":"t","token_type":1})")->status, 500);
  // A command the server refuses: an error reply.
  ASSERT_FALSE(s.stack.redis().Command(rt::Fiber::Thread(rt::Clock::now() + std::chrono::seconds(5)), {"HGET", "only-a-key"}));

  const auto scrape = s.Get("/metrics");
  ASSERT_TRUE(scrape);
  ASSERT_EQ(scrape->status, 200);
  EXPECT_EQ(scrape->Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = scrape->body;
  const std::string route = R"(method="POST",route="/v2/user/token/verify-token")";
  struct Expected {
    std::string series;
    double at_least;
  } expected[] = {
      {"ubff_http_requests_total{" + route + ",status=\"200\"}", 1},
      {"ubff_http_requests_total{" + route + ",status=\"400\"}", 1},
      {"ubff_http_requests_total{" + route + ",status=\"500\"}", 1},
      {"ubff_http_request_duration_seconds_count{" + route + "}", 3},
      {R"(ubff_backend_calls_total{code="OK",method="/qix.svc.user.TokenService/VerifyToken"})", 1},
      {R"(ubff_backend_calls_total{code="UNAVAILABLE",method="/qix.svc.user.TokenService/VerifyToken"})", 1},
      {R"(ubff_backend_call_duration_seconds_count{method="/qix.svc.user.TokenService/VerifyToken"})", 2},
      {R"(ubff_redis_commands_total{command="HGET",outcome="error"})", 1},
      {R"(ubff_redis_command_duration_seconds_count{command="HGET"})", 1},
      {"ubff_http_connections_open", 1},  // the client's kept-alive connection
      {"ubff_http_requests_in_flight", 0},
      {R"(ubff_task_pool_tasks{state="queued"})", 0},
      {"ubff_log_lines_dropped_total", 0},
      {"ubff_log_values_cut_total", 0},
      {"process_cpu_seconds_total", 0},
      {"process_resident_memory_bytes", 1},
      {"process_open_fds", 1},
      {"process_threads", 2},
      {"process_start_time_seconds", 1.7e9},
  };
  for (const auto& e : expected) {
    const auto v = Value(text, e.series);
    ASSERT_TRUE(v) << e.series << " missing from\n" << text;
    EXPECT_GE(*v, e.at_least) << e.series;
  }
  // The scrapes and probes of the development server are not the service's requests.
  EXPECT_EQ(text.find("route=\"/metrics\""), std::string::npos);

  const auto [status, said] = PromtoolCheck(text);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "") << said;
}

TEST(DevServer, ReadinessFollowsServingRedisAndBackends) {
  DevStack s;
  auto ready = [&] { return s.Get(std::string(app::kReadyPath)); };
  auto is_ready = [&] { return ready()->status == 200; };
  ASSERT_TRUE(Eventually(is_ready));

  s.dev.SetServing(false);  // starting, or draining on a stop
  auto answer = ready();
  EXPECT_EQ(answer->status, 503);
  EXPECT_NE(answer->body.find("not serving"), std::string::npos) << answer->body;
  s.dev.SetServing(true);
  ASSERT_TRUE(Eventually(is_ready));

  RedisServer::Shared().Stop();
  ASSERT_TRUE(Eventually([&] { return !is_ready(); }));
  answer = ready();
  EXPECT_EQ(answer->status, 503);
  EXPECT_NE(answer->body.find("redis:"), std::string::npos) << answer->body;
  RedisServer::Shared().Start();
  ASSERT_TRUE(Eventually(is_ready)) << ready()->body;

  s.stack.backend().Stop();
  ASSERT_TRUE(Eventually([&] { return !is_ready(); }));
  answer = ready();
  EXPECT_NE(answer->body.find("backend UserRpcConf: not connected"), std::string::npos) << answer->body;
  s.stack.backend().Start();
  ASSERT_TRUE(Eventually(is_ready)) << ready()->body;
}

TEST(DevServer, HealthNamesAnIoThreadHeldByAHandler) {
  DevStack s(std::chrono::milliseconds(200));
  auto health = [&] { return s.Get("/healthz"); };
  ASSERT_TRUE(Eventually([&] { return health()->status == 200; }));

  std::latch held(1);
  std::latch release(1);
  s.stack.runtime().Spawn("held", [&](const rt::Fiber&) {
    held.count_down();
    release.wait();  // holds its I/O thread, as a handler that blocks would
  });
  held.wait();
  ASSERT_TRUE(Eventually([&] { return health()->status == 503; }));
  EXPECT_TRUE(std::regex_search(health()->body, std::regex("^stuck: I/O thread [0-9]+\n$"))) << health()->body;

  release.count_down();
  ASSERT_TRUE(Eventually([&] { return health()->status == 200; }));
}

}  // namespace
}  // namespace ubff
