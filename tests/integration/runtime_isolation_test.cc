// What the runtime promises under trouble: requests stalled on one backend hold no thread, so the
// gateway's checks go on being answered; a Redis connection cut under load fails what was
// waiting on it, and Redis back means requests succeed again. Nothing hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qix/svc/user/token.grpc.pb.h"
#include "sso_fixture.h"
#include "support/eventually.h"
#include "support/redis_relay.h"

namespace ubff {
namespace {

using Clock = std::chrono::steady_clock;
using ssotest::SsoStack;
using testsupport::HttpClient;

const std::vector<std::pair<std::string, std::string>> kAuthHeaders{
    {"Authorization", "ut"}, {"X-Wuvo-Req-From", "BS-UserPlatform"}, {"X-Forwarded-Uri", "/v2/user/user/get-user-by-id"}};

TEST(RuntimeIsolation, AStalledBackendHoldsNoThreadFromTheGatewayCheck) {
  constexpr int kStalled = 300;
  // The stalled requests end only when the backend is released, after the checks: no deadline
  // races a busy machine.
  SsoStack s([](config::Config& c) {
    c.Timeout = 60000;
    c.UserRpcConf.Timeout = 60000;
  });
  ASSERT_TRUE(s.stack.redis().SetEx(rt::Fiber::Thread(), "wuvo:user:token:ut", "42", std::chrono::seconds(60)));
  s.stack.backend().On<qix::svc::user::VerifyTokenRequest, qix::svc::user::VerifyTokenResponse>(
      "/qix.svc.user.TokenService/VerifyToken", [](const auto&, auto&) { return grpc::Status::OK; });
  s.stack.backend().Hold("/qix.svc.user.TokenService/VerifyToken");

  std::vector<int> stalled_status(kStalled, 0);
  std::vector<Clock::time_point> stalled_done(kStalled);
  std::vector<std::thread> clients;
  clients.reserve(kStalled);
  for (int i = 0; i < kStalled; ++i) {
    clients.emplace_back([&, i] {
      HttpClient c(s.stack.port(), std::chrono::seconds(30));
      auto a = c.Request("POST", "/v2/user/token/verify-token",
                         {{"X-Wuvo-Req-From", "App"}, {"Content-Type", "application/json"}},
                         R"({"token":"t","token_type":1})");
      stalled_status[i] = a ? a->status : -1;
      stalled_done[i] = Clock::now();
    });
  }
  ASSERT_TRUE(s.stack.backend().WaitForCalls("/qix.svc.user.TokenService/VerifyToken", kStalled, std::chrono::seconds(10)));

  // Every stalled request now waits in the backend; the gateway's checks are answered meanwhile.
  HttpClient gateway(s.stack.port());
  for (int i = 0; i < 50; ++i) {
    auto a = gateway.Request("GET", "/v2/user/authentication", kAuthHeaders);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->Header("X-Wuvo-User-Id"), "42");
  }
  const auto gateway_done = Clock::now();

  s.stack.backend().Release("/qix.svc.user.TokenService/VerifyToken");
  for (auto& t : clients) t.join();
  for (int i = 0; i < kStalled; ++i) {
    EXPECT_EQ(stalled_status[i], 200) << i;
    EXPECT_GT(stalled_done[i], gateway_done) << i;
  }
}

TEST(RuntimeIsolation, ARedisConnectionCutFailsWhatWaitedAndLaterRequestsSucceed) {
  constexpr int kPending = 20;
  auto& server = testsupport::RedisServer::Shared();
  testsupport::RedisRelay relay(server.port());
  SsoStack s([&](config::Config& c) { c.RedisConf.host = relay.address(); });
  ASSERT_TRUE(s.stack.redis().SetEx(rt::Fiber::Thread(), "wuvo:user:token:ut", "42", std::chrono::seconds(60)));
  auto check = [&] {
    HttpClient c(s.stack.port());
    return c.Request("GET", "/v2/user/authentication", kAuthHeaders);
  };
  ASSERT_EQ(check()->status, 200);

  server.Pause();  // the commands of the next requests go out and are not answered
  const int64_t before = relay.commands();
  std::vector<std::optional<testsupport::HttpAnswer>> answers(kPending);
  std::vector<std::thread> clients;
  for (int i = 0; i < kPending; ++i) clients.emplace_back([&, i] { answers[i] = check(); });
  // Not ASSERT: the clients must be joined whatever happens.
  EXPECT_TRUE(testsupport::Eventually([&] { return relay.commands() >= before + kPending; }));  // all in flight
  server.Stop();  // the connection is cut under them
  for (auto& t : clients) t.join();
  for (const auto& a : answers) {
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 500);
    EXPECT_TRUE(a->body.starts_with(R"({"code":500,)")) << a->body;
  }

  server.Start();
  ASSERT_TRUE(s.stack.redis().SetEx(rt::Fiber::Thread(), "wuvo:user:token:ut", "42", std::chrono::seconds(60)));
  for (int i = 0; i < 5; ++i) {
    auto a = check();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->Header("X-Wuvo-User-Id"), "42");
  }
}

}  // namespace
}  // namespace ubff
