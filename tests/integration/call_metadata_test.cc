// Values a client controls travel as metadata of backend calls, over connections every request
// shares: an oversized value is refused before any call, and a call whose metadata a backend
// would refuse fails alone, before it starts, whatever runs beside it.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>
#include <thread>
#include <vector>

#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/settings/settings.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/token.pb.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

using testsupport::TestStack;
namespace settings = qix::svc::settings;
namespace token = qix::svc::user;

constexpr const char* kList = "/qix.svc.settings.SettingsService/ListSettingsByType";
constexpr const char* kVerify = "/qix.svc.user.TokenService/VerifyToken";

// The probe's load: 16 clients, one request in four carrying a 9,000-byte Accept-Language or
// X-Request-ID, all at once against one backend connection.
TEST(CallMetadata, OversizedHeadersNeverFailOtherClientsRequests) {
  TestStack stack;
  stack.backend().On<settings::ListSettingsByTypeRequest, settings::ListSettingsByTypeResponse>(
      kList, [](const auto&, auto&) { return grpc::Status::OK; });
  constexpr int kClients = 16;
  constexpr int kRounds = 24;
  struct Answer {
    bool oversized;
    int status;
    std::string body;
  };
  std::vector<std::vector<Answer>> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      testsupport::HttpClient client(stack.port());
      for (int r = 0; r < kRounds; ++r) {
        std::vector<std::pair<std::string, std::string>> headers{{"X-Wuvo-Req-From", "BS-AdminPlatform"}};
        const bool oversized = (i + r) % 4 == 0;
        if (oversized) headers.emplace_back(r % 2 ? "Accept-Language" : "X-Request-ID", std::string(9000, 'a'));
        auto a = client.Request("GET", "/v2/settings/get-security-settings", headers);
        answers[i].push_back({oversized, a ? a->status : 0, a ? a->body : ""});
      }
    });
  for (auto& c : clients) c.join();
  size_t ordinary = 0;
  for (const auto& mine : answers)
    for (const auto& a : mine) {
      if (a.oversized) {
        EXPECT_EQ(a.status, 400);
        continue;
      }
      ++ordinary;
      ASSERT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(boost::json::parse(a.body).at("code"), 200) << a.body;
    }
  EXPECT_EQ(ordinary, size_t{kClients * kRounds * 3 / 4});
  EXPECT_EQ(stack.backend().Calls(kList).size(), ordinary);
}

// The call layer's own bound, whatever the values: a call's metadata counts name, value and 32
// bytes a pair, at most 4096 bytes. Calls past it, started among others on the same connection,
// fail with RESOURCE_EXHAUSTED and never reach the backend; every other call is answered.
TEST(CallMetadata, ACallPastTheMetadataBoundFailsAloneBeforeItStarts) {
  TestStack stack;
  stack.backend().On<token::VerifyTokenRequest, token::VerifyTokenResponse>(kVerify, [](const auto& req, auto& resp) {
    resp.set_ok(req.token() == "t");
    return grpc::Status::OK;
  });
  rpc::CallContext at_bound, past_bound;
  at_bound.metadata = {{"lang", std::string(4096 - 32 - 4, 'a')}};
  past_bound.metadata = {{"lang", std::string(4096 - 32 - 4 + 1, 'a')}};
  token::VerifyTokenRequest req;
  req.set_token("t");
  std::vector<rpc::PendingCall<token::VerifyTokenResponse>> calls;
  for (int i = 0; i < 40; ++i)
    calls.push_back(stack.svc().TokenRpc->Start(i % 4 == 0 ? past_bound : at_bound,
                                                 &token::TokenService::Stub::async::VerifyToken, req));
  for (int i = 0; i < 40; ++i) {
    auto r = calls[i].Await(rt::Fiber::Thread());
    if (i % 4 == 0) {
      ASSERT_FALSE(r) << i;
      ASSERT_TRUE(r.error().IsBackend());
      EXPECT_EQ(r.error().status().code, BackendCode::ResourceExhausted);
    } else {
      ASSERT_TRUE(r) << i << ": " << r.error().Text();
      EXPECT_TRUE(r->ok());
    }
  }
  const auto received = stack.backend().Calls(kVerify);
  ASSERT_EQ(received.size(), 30u);
  for (const auto& c : received) EXPECT_EQ(c.metadata.find("lang")->second.size(), 4096u - 32 - 4);
}

}  // namespace
}  // namespace ubff
