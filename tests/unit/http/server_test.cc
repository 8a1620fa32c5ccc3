#include "http/server.h"

#include <gtest/gtest.h>

#include <thread>

#include "rt/pending.h"
#include "rt/runtime.h"
#include "support/eventually.h"
#include "support/gate.h"
#include "support/http_client.h"

namespace ubff::http {
namespace {

using testsupport::Eventually;
using testsupport::HttpClient;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto router = std::make_shared<Router>();
    router->Add({"GET", "/ok", "Ok", [](Request& req, Response& resp) {
                   resp.SetBody(200, "text/plain", req.path + "|" + req.query + "|" + req.ctx.trace.trace_id);
                 }});
    router->Add({"POST", "/ok", "OkPost", [](Request& req, Response& resp) { resp.SetBody(200, "text/plain", req.body); }});
    router->Add({"GET", "/throw", "Throw", [](Request&, Response&) -> void { throw std::runtime_error("boom"); }});
    // Held until the test has seen the time-out answer: a handler later than its request.
    router->Add({"GET", "/slow", "Slow", [this](Request& req, Response& resp) {
                   slow.Pass(req.ctx.fiber);
                   resp.after_write = [this](const rt::Fiber&) { late_after_write = true; };
                 }});
    router->Add({"GET", "/pause", "Pause", [this](Request& req, Response& resp) {
                   pause.Pass(req.ctx.fiber);
                   resp.SetBody(200, "text/plain", "done");
                 }});
    router->Add({"GET", "/big", "Big", [](Request&, Response& resp) {
                   resp.SetBody(200, "text/plain", std::string(16 << 20, 'b'));  // more than the socket buffers hold
                 }});
    router->Add({"GET", "/wait", "Wait", [this](Request& req, Response& resp) {
                   rt::Pending<int> never;
                   (void)never.AwaitUntil(req.ctx.fiber, rt::Clock::now() + std::chrono::seconds(5));
                   if (req.ctx.fiber.IsAbandoned()) ++given_up;
                   resp.SetBody(200, "text/plain", "waited");
                 }});
    router->Add({"GET", "/after", "After", [this](Request&, Response& resp) {
                   resp.after_write = [this](const rt::Fiber&) { after_ran = true; };
                 }});
    ServerOptions o;
    o.host = "127.0.0.1";
    o.max_bytes = 1024;
    o.header_limit = 4096;
    o.timeout = std::chrono::milliseconds(150);
    o.max_conns = 8;
    o.max_header_fields = 20;
    o.header_timeout = std::chrono::milliseconds(300);
    o.write_timeout = std::chrono::milliseconds(300);
    server = std::make_unique<Server>(runtime, o, router);
    server->Start();
  }
  // Held handlers finish, also when a test failed before it let them go.
  void TearDown() override {
    slow.Open();
    pause.Open();
  }

  rt::Runtime runtime{{.io_threads = 2}};
  testsupport::Gate slow, pause;
  std::unique_ptr<Server> server;
  std::atomic<bool> late_after_write{false};
  std::atomic<bool> after_ran{false};
  std::atomic<int> given_up{0};
};

TEST_F(ServerTest, RoutesCleanPathsAndAnswersUnknownOnes) {
  HttpClient c(server->port());
  auto a = c.Request("GET", "//ok/./?x=1&y=%20");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body.substr(0, 12), "/ok|x=1&y=%2");
  EXPECT_EQ(a->body.size(), std::string("/ok|x=1&y=%20|").size() + 32);  // a 32-hex trace id

  a = c.Request("GET", "/nope");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 404);
  a = c.Request("DELETE", "/ok");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 405);
  EXPECT_EQ(a->Header("Allow"), "GET, POST");
  a = c.Request("BREW", "/ok");  // an unknown method
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 405);
}

// A valid "traceparent" keeps the caller's trace; anything else starts a new one. Every answer,
// a refusal too, names its trace and the server's own span in "traceresponse".
TEST_F(ServerTest, TakesTheCallersTraceAndAnswersWithItsOwnSpan) {
  const std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  const struct {
    std::string traceparent;
    bool kept;
  } cases[] = {
      {"00-" + trace + "-00f067aa0ba902b7-01", true},
      {"00-" + trace + "-00f067aa0ba902b7-00", true},
      {"00-" + std::string(32, '0') + "-00f067aa0ba902b7-01", false},  // the invalid trace id
      {"00-" + trace + "-0000000000000000-01", false},                 // the invalid parent id
      {"ff-" + trace + "-00f067aa0ba902b7-01", false},                 // the invalid version
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01", false},
      {"00-" + trace + "-00f067aa0ba902b7", false},
      {"", false},
  };
  HttpClient c(server->port());
  for (const auto& t : cases) {
    auto a = c.Request("GET", "/ok", {{"traceparent", t.traceparent}});
    ASSERT_TRUE(a) << t.traceparent;
    const std::string seen = a->body.substr(a->body.rfind('|') + 1);
    ASSERT_EQ(seen.size(), 32u);
    EXPECT_EQ(seen == trace, t.kept) << t.traceparent;
    const std::string answered(a->Header("traceresponse"));
    ASSERT_EQ(answered.size(), 55u) << answered;
    EXPECT_EQ(answered.substr(0, 36), "00-" + seen + "-");
    EXPECT_NE(answered.substr(36, 16), "00f067aa0ba902b7");  // the server's span, not the caller's
    EXPECT_TRUE(answered.ends_with("-01"));
  }
  auto refused = c.Request("GET", "/nope", {{"traceparent", cases[0].traceparent}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(std::string(refused->Header("traceresponse")).substr(0, 36), "00-" + trace + "-");
}

TEST_F(ServerTest, KeepsTheConnectionAlive) {
  HttpClient c(server->port());
  for (int i = 0; i < 3; ++i) {
    auto a = c.Request("POST", "/ok", {}, "body" + std::to_string(i));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "body" + std::to_string(i));
    EXPECT_NE(a->Header("Connection"), "close");
  }
}

TEST_F(ServerTest, LimitsAndFailures) {
  HttpClient c(server->port());
  auto a = c.Request("POST", "/ok", {}, std::string(2048, 'x'));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);

  a = c.Request("GET", "/ok", {{"X-Big", std::string(8192, 'h')}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 431);

  a = c.Request("GET", "/throw");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 500);

  a = c.Request("GET", "/slow");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
  EXPECT_EQ(a->body, "request timed out");
  slow.Open();

  a = c.Raw("GARBAGE\r\n\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);

  // A client gone in the middle of a request leaves the server serving.
  c.SendAndClose("POST /ok HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly a part");
  a = c.Request("GET", "/ok");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_TRUE(Eventually([&] { return late_after_write.load(); }));  // the late operation's after-write work still runs
}

TEST_F(ServerTest, RunsAfterWriteOnceAnswered) {
  HttpClient c(server->port());
  ASSERT_TRUE(c.Request("GET", "/after"));
  EXPECT_TRUE(Eventually([&] { return after_ran.load(); }));
}

TEST_F(ServerTest, RefusesConnectionsBeyondTheLimit) {
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<HttpClient>(server->port()));
    ASSERT_TRUE(held.back()->Request("GET", "/ok"));
  }
  HttpClient extra(server->port());
  auto a = extra.Request("GET", "/ok");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
  held.clear();
}

TEST_F(ServerTest, BoundsTheNumberOfHeaderFields) {
  auto with_fields = [](int n) {
    std::string r = "GET /ok HTTP/1.1\r\n";
    for (int i = 0; i < n; ++i) r += "X-Wuvo-F" + std::to_string(i) + ": v\r\n";
    return r + "\r\n";
  };
  HttpClient c(server->port());
  auto a = c.SendAndRead(with_fields(20));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  HttpClient many(server->port());
  a = many.SendAndRead(with_fields(21));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 431);
  EXPECT_TRUE(many.ServerClosed());
  HttpClient thousands(server->port());
  a = thousands.SendAndRead(with_fields(4000));  // past the byte limit as well
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 431);
}

// A body framed by anything but chunked (last) cannot be told from the next request: refused.
TEST_F(ServerTest, RefusesBodiesFramedByOtherTransferEncodings) {
  for (const char* te : {"xchunked", "gzip", "chunked, identity", "identity"}) {
    HttpClient c(server->port());
    auto a = c.SendAndRead(std::string("POST /ok HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ") + te +
                           "\r\n\r\nGET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(a) << te;
    EXPECT_EQ(a->status, 400) << te;
    EXPECT_TRUE(c.ServerClosed()) << te;
  }
  HttpClient c(server->port());
  auto a = c.SendAndRead("POST /ok HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, "body");
}

TEST_F(ServerTest, AnIncompleteHeaderGets408AndTheConnectionCloses) {
  HttpClient slow(server->port());
  auto a = slow.SendAndRead("GET /ok HTTP/1.1\r\nHost: x\r\n");  // and nothing more
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 408);
  EXPECT_TRUE(slow.ServerClosed());
  // A kept-alive connection that sends nothing is not hurried by the header limit.
  HttpClient idle(server->port());
  ASSERT_TRUE(idle.Request("GET", "/ok"));
  // A second incomplete header, begun after the idle one went quiet, gets its 408 only once the
  // header limit has passed: by then the idle connection has been quiet longer than that.
  HttpClient probe(server->port());
  auto timed_out = probe.SendAndRead("GET /ok HTTP/1.1\r\nHost: x\r\n");
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->status, 408);
  a = idle.Request("GET", "/ok");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
}

TEST_F(ServerTest, ClientsThatStopReadingAreDropped) {
  std::vector<std::unique_ptr<HttpClient>> stuck;
  for (int i = 0; i < 8; ++i) {  // as many as the server takes
    stuck.push_back(std::make_unique<HttpClient>(server->port()));
    stuck.back()->Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");  // and never reads the answer
  }
  // Their writes run out of time and their connections go: the server takes new clients again.
  EXPECT_TRUE(Eventually([&] {
    HttpClient c(server->port());
    auto a = c.Request("GET", "/ok");
    return a && a->status == 200;
  }));
}

TEST_F(ServerTest, AClientThatGoesAwayGivesUpItsRequest) {
  constexpr int kClients = 200;
  for (int i = 0; i < kClients; ++i) {
    HttpClient c(server->port());
    c.SendAndClose("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    // Each one's wait ends when its client leaves, not at its end (one at a time: the server
    // takes eight connections).
    ASSERT_TRUE(Eventually([&] { return given_up == i + 1; })) << i;
  }
  HttpClient c(server->port());
  auto a = c.Request("GET", "/ok");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
}

TEST_F(ServerTest, StopLetsARunningRequestFinish) {
  std::optional<testsupport::HttpAnswer> answer;
  HttpClient idle(server->port());
  ASSERT_TRUE(idle.Request("GET", "/ok"));
  std::thread t([&] {
    HttpClient c(server->port());
    answer = c.Request("GET", "/pause");
  });
  ASSERT_TRUE(Eventually([&] { return pause.arrived() == 1; }));
  std::thread stopper([&] { server->Stop(); });
  // The stop has begun once it closed the idle connection: only then does the request go on.
  EXPECT_TRUE(idle.ServerClosed());
  pause.Open();
  stopper.join();
  t.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "done");
  EXPECT_EQ(answer->Header("Connection"), "close");
  HttpClient c(server->port());
  EXPECT_FALSE(c.Request("GET", "/ok"));
}

}  // namespace
}  // namespace ubff::http
