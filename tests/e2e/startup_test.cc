// The user-api program started as the operator would: its start output, its refusals to start,
// and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "support/eventually.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/redis_relay.h"
#include "support/redis_server.h"

namespace ubff {
namespace {

namespace fs = std::filesystem;
using testsupport::Process;

// Runs the built user-api program as a child process and judges it by its output, exit status,
// HTTP answers and log. SetUp makes a directory for the test and picks the port that Config later
// writes into the YAML. A test joins the text from Config and the other helpers, stores it with
// Write and starts the program with that directory as its working directory, so relative paths in
// the configuration land there too. Output and log are compared only after the wait or stop that
// completes them.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs side by side from sharing a directory.
    dir_ = fs::temp_directory_path() / ("ubff-startup-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // This makes dir_ as well as etc below it; Write needs both, since opening a stream creates no
    // directories.
    fs::create_directories(dir_ / "etc");
    port_ = testsupport::FreePort();
    testsupport::RedisServer::Shared().Start();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A configuration with `body` appended (later keys override nothing: write what is missing).
  std::string Config(const std::string& body, const std::string& log = "  Level: info\n") {
    // `log` is spliced in right under "Log:", so its lines must be indented and end in a newline;
    // `body` starts again at the top level.
    return "Name: user-api\nHost: 127.0.0.1\nPort: " + std::to_string(port_) + "\nRawPwdToRpc: false\nLog:\n" + log + body;
  }
  // The tests expect nobody to listen at these addresses. NonBlock lets the program start all the
  // same, and readiness then reports the backends as not connected.
  std::string Backends() {
    std::string out;
    for (auto name : {"UserRpcConf", "OrganizationRpcConf", "AuditLogRpcConf", "ApplicationRpcConf"})
      out += std::string(name) + ":\n  Endpoints: [127.0.0.1:1]\n  NonBlock: true\n";
    return out;
  }
  // With the ping left on, an address that does not answer ends the start; `ping` = false takes
  // Redis out of that decision.
  std::string Redis(const std::string& address, bool ping = true) {
    return "RedisConf:\n  host: " + address + "\n  timeout: 1s\n" + (ping ? "" : "  disablePingOnConnect: true\n");
  }
  std::string Domains() { return "DomainUrl: http://portal.test\nManageDomainUrl: http://admin.test\n"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // process is started to read it.
  void Write(const fs::path& path, const std::string& text) { std::ofstream(dir_ / path) << text; }

  fs::path dir_;
  int port_ = 0;
};

TEST_F(Startup, PrintsSortedRoutesThenTheStartLineAndStopsCleanly) {
  // Without -f the default etc/user-api.yaml of the working directory is read.
  Write("etc/user-api.yaml", Config(Backends() + Redis(testsupport::RedisServer::Shared().address()) + Domains()));
  Process p(USER_API_BIN, {}, dir_.string());
  // The wait is for the whole line with its newline, because the output is then required to end in
  // exactly this text.
  std::string start = "Starting user bff server at 127.0.0.1:" + std::to_string(port_) + "...\n";
  ASSERT_TRUE(p.WaitForOutput(start)) << p.err();
  std::string out = p.out();
  // Searching backwards from position 0 can match only there, so this means "starts with".
  EXPECT_EQ(out.rfind("Routes:\n", 0), 0u);
  EXPECT_NE(out.find("  GET /v2/user/login-interceptor\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - start.size()), start);
  testsupport::HttpClient c(static_cast<uint16_t>(port_));
  auto a = c.Request("GET", "/v2/user/login-interceptor", {{"X-Wuvo-Req-From", "CS"}, {"X-Wuvo-User-Name", "x"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(p.Stop(SIGTERM), 0);
}

// The development server of the running program: health, readiness naming the backends it cannot
// reach, and the API document of the routes it serves, the same as the one the build wrote. Its log
// in "volume" mode is in a directory of the service and the host.
TEST_F(Startup, ServesHealthReadinessAndTheApiDocumentOnTheDevelopmentServer) {
  const int dev_port = testsupport::FreePort();
  // The log text given here replaces the default one. Its relative path resolves against the
  // working directory, which puts the log under dir_.
  Write("etc/user-api.yaml", Config(Backends() + Redis(testsupport::RedisServer::Shared().address()) + Domains() +
                                        "DevServer:\n  Enabled: true\n  Host: 127.0.0.1\n  Port: " + std::to_string(dev_port) + "\n",
                                    "  Mode: volume\n  Path: shared\n  ServiceName: directory\n  Rotation: size\n"));
  Process p(USER_API_BIN, {"-f", "etc/user-api.yaml"}, dir_.string());
  ASSERT_TRUE(p.WaitForOutput("Starting user bff server")) << p.err();
  testsupport::HttpClient dev(static_cast<uint16_t>(dev_port));

  auto health = dev.Request("GET", "/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto ready = dev.Request("GET", "/readyz");
  ASSERT_TRUE(ready);
  // The program runs but is not ready, as its backends are unreachable; Redis is up and so must
  // not be named in the body.
  EXPECT_EQ(ready->status, 503);
  EXPECT_NE(ready->body.find("backend UserRpcConf: not connected"), std::string::npos) << ready->body;
  EXPECT_EQ(ready->body.find("redis"), std::string::npos) << ready->body;

  auto document = dev.Request("GET", "/openapi.json");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->status, 200);
  EXPECT_EQ(document->Header("Content-Type"), "application/json; charset=utf-8");
  std::ifstream built(OPENAPI_DOCUMENT);
  // Comparing parsed values ignores whitespace and the order of members. A missing built document
  // would fail here too, since empty text does not parse.
  EXPECT_EQ(boost::json::parse(document->body), boost::json::parse(std::string(std::istreambuf_iterator<char>(built), {})));
  // The stop comes before the log is read: the line looked for below is written while shutting
  // down.
  EXPECT_EQ(p.Stop(SIGTERM), 0);

  // gethostname may leave a cut name without a terminator; the zeroed array and the byte held back
  // supply one.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::ifstream log(dir_ / "shared" / "directory" / host / "access.log");
  const std::string lines(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(lines.find(R"("content":"shutting down")"), std::string::npos) << lines;
}

// The first three cases turn the ping off, so the dead Redis address cannot be what stops them;
// the last leaves it on for that very reason. The etcd case leaves out Backends(), which would set
// UserRpcConf a second time.
TEST_F(Startup, RefusesToStart) {
  struct Case {
    const char* name;
    std::string config;
    // Text that standard error must contain. The first case expects backslashes before its quotes,
    // as the message is escaped in the log line.
    const char* log;
  } cases[] = {
      {"no DomainUrl", Config(Backends() + Redis("127.0.0.1:1", false) + "ManageDomainUrl: x\n"),
       "error: config file etc/user-api.yaml, field \\\"DomainUrl\\\" is not set"},
      {"bad Mode", Config(Backends() + Redis("127.0.0.1:1", false) + Domains() + "Mode: prod\n"), "Mode"},
      {"etcd unreachable", Config(Redis("127.0.0.1:1", false) + Domains() +
                                  "UserRpcConf:\n  Etcd:\n    Hosts: [127.0.0.1:1]\n    Key: user.rpc\n"),
       "UserRpcConf: etcd 127.0.0.1:1 (key user.rpc) did not answer"},
      {"Redis unreachable", Config(Backends() + Redis("127.0.0.1:1") + Domains()), "ping of connection failed"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the file of the one before, which has exited by then because Wait has
    // returned.
    Write("etc/user-api.yaml", c.config);
    Process p(USER_API_BIN, {"-f", "etc/user-api.yaml"}, dir_.string());
    EXPECT_NE(p.Wait(), 0) << c.name;
    EXPECT_NE(p.err().find(c.log), std::string::npos) << c.name << ": " << p.err();
  }
}

TEST_F(Startup, StartsWithRedisDownWhenPingIsDisabled) {
  Write("etc/user-api.yaml", Config(Backends() + Redis("127.0.0.1:1", false) + Domains()));
  Process p(USER_API_BIN, {"-f", "etc/user-api.yaml"}, dir_.string());
  ASSERT_TRUE(p.WaitForOutput("Starting user bff server")) << p.err();
  EXPECT_EQ(p.Stop(SIGINT), 0);
}

// Requests stuck on a frozen Redis do not hold the process past its grace: the stop gives them up.
TEST_F(Startup, StopsWithinItsGraceWhileRedisIsFrozenUnderLoad) {
  constexpr int kRequests = 300;
  // A server of its own, as freezing the shared one would reach beyond this test.
  testsupport::RedisServer redis;
  testsupport::RedisRelay relay(redis.port());
  // Both 60 s timeouts lie far beyond the 2 s grace, so no request ends by itself and only the
  // stop can release them.
  Write("etc/user-api.yaml", Config(Backends() + "RedisConf:\n  host: " + relay.address() + "\n  timeout: 60s\n" + Domains() +
                                    "Timeout: 60000\nShutdownTimeout: 2s\n"));
  Process p(USER_API_BIN, {"-f", "etc/user-api.yaml"}, dir_.string());
  ASSERT_TRUE(p.WaitForOutput("Starting user bff server")) << p.err();
  // Frozen only after the start, which pings Redis. The count is taken next, so commands of the
  // start are not mistaken for those of the requests.
  redis.Pause();
  const int64_t before = relay.commands();
  std::vector<std::unique_ptr<testsupport::HttpClient>> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.push_back(std::make_unique<testsupport::HttpClient>(static_cast<uint16_t>(port_)));
    // Send does not wait for an answer, which a frozen Redis would hold back. The clients stay in
    // the vector to keep their connections open through the stop.
    clients.back()->Send("GET /v2/user/authentication HTTP/1.1\r\nHost: x\r\nAuthorization: t" + std::to_string(i) +
                         "\r\nX-Wuvo-Req-From: BS-UserPlatform\r\n\r\n");
  }
  // Each request's first command has gone out to the frozen server: they all wait on it.
  ASSERT_TRUE(testsupport::Eventually([&] { return relay.commands() >= before + kRequests; }));
  EXPECT_EQ(p.Stop(SIGTERM, std::chrono::milliseconds(3000)), 0) << p.err();  // the grace and a second
  // Resumed only after the stop, or the waiting requests could finish normally and prove nothing.
  redis.Resume();
}

}  // namespace
}  // namespace ubff
