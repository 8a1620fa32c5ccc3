// Backends found through a real etcd: the list registered under the key is balanced over and
// followed while calls go on, and survives etcd going away.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/token.pb.h"
#include "support/etcd_server.h"
#include "support/eventually.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::user;
using testsupport::EtcdServer;
using testsupport::Eventually;
using testsupport::FakeBackend;
using testsupport::TestStack;

constexpr const char* kVerifyToken = "/qix.svc.user.TokenService/VerifyToken";

struct Discovery : ::testing::Test {
  Discovery() {
    for (auto* b : {&first, &second})
      b->On<pb::VerifyTokenRequest, pb::VerifyTokenResponse>(kVerifyToken, [](const auto&, auto&) { return grpc::Status::OK; });
  }

  // The user backends are found under "user.rpc" in etcd; the other backends stay fixed.
  std::function<void(config::Config&)> ThroughEtcd(bool non_block = false) {
    return [this, non_block](config::Config& c) {
      c.UserRpcConf.Endpoints.clear();
      c.UserRpcConf.Etcd = {.Hosts = {etcd.address()}, .Key = "user.rpc"};
      c.UserRpcConf.NonBlock = non_block;
    };
  }

  // One call of the user backend through the service; true when it went through.
  static bool Call(TestStack& stack) {
    auto a = stack.Client().Request("POST", "/v2/user/token/verify-token",
                                    {{"X-Wuvo-Req-From", "App"}, {"Content-Type", "application/json"}},
                                    R"({"token":"t","token_type":1})");
    return a && a->body.find(R"("code":200)") != std::string::npos;
  }

  static size_t Calls(const FakeBackend& b) { return b.Calls(kVerifyToken).size(); }

  EtcdServer etcd;
  FakeBackend first, second;
};

TEST_F(Discovery, RegisteredInstancesAreCalledAndRemovedOnesAreNot) {
  etcd.Put("user.rpc/1", first.address());
  etcd.Put("user.rpcx/1", second.address());  // another key that merely starts alike
  TestStack stack(ThroughEtcd());
  ASSERT_TRUE(Call(stack));
  EXPECT_EQ(Calls(first), 1u);
  EXPECT_EQ(Calls(second), 0u);

  // A second instance registered while calls go on is taken up and called too.
  etcd.Put("user.rpc/2", second.address());
  ASSERT_TRUE(Eventually([&] { return Call(stack) && Calls(second) > 0; }));
  const size_t before = Calls(first);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Call(stack));
  EXPECT_GT(Calls(first), before) << "both instances are balanced over";

  // A removed instance is no longer called once the list has changed (ten calls in a row that
  // miss it, where balancing over two would alternate).
  etcd.Delete("user.rpc/1");
  ASSERT_TRUE(Eventually([&] {
    const size_t was = Calls(first);
    for (int i = 0; i < 10; ++i)
      if (!Call(stack)) return false;
    return Calls(first) == was;
  }));
  const size_t left = Calls(first);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Call(stack));
  EXPECT_EQ(Calls(first), left);
}

TEST_F(Discovery, TheLastListStaysInUseWhileEtcdIsAwayAndTheWatchResumesAfter) {
  etcd.Put("user.rpc/1", first.address());
  TestStack stack(ThroughEtcd());
  ASSERT_TRUE(Call(stack));

  etcd.Stop();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Call(stack));

  // Back with the same data: what is registered afterwards reaches the service.
  etcd.Start();
  etcd.Put("user.rpc/2", second.address());
  ASSERT_TRUE(Eventually([&] { return Call(stack) && Calls(second) > 0; }));
}

TEST_F(Discovery, WithoutNonBlockStartRequiresEtcdAndARegisteredInstance) {
  const std::string etcd_address = etcd.address();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"etcd unreachable", [&] { etcd.Stop(); },
       "UserRpcConf: etcd " + etcd_address + " (key user.rpc) did not answer"},
      {"nothing registered", [&] { etcd.Start(); },
       "UserRpcConf: etcd " + etcd_address + ": no backend is registered under user.rpc/"},
  };
  for (const auto& c : cases) {
    c.arrange();
    config::Config conf = TestStack::BaseConfig(first);
    ThroughEtcd()(conf);
    rt::Runtime runtime;
    auto svc = app::NewServiceContext(conf, runtime);
    ASSERT_FALSE(svc) << c.name;
    EXPECT_EQ(svc.error().Text().rfind(c.error, 0), 0u) << c.name << ": " << svc.error().Text();
  }
}

TEST_F(Discovery, NonBlockStartsWithoutEtcdAndTakesTheListUpWhenEtcdAnswers) {
  etcd.Stop();
  TestStack stack(ThroughEtcd(/*non_block=*/true));
  EXPECT_FALSE(Call(stack));  // no backend known yet

  etcd.Start();
  etcd.Put("user.rpc/1", first.address());
  ASSERT_TRUE(Eventually([&] { return Call(stack); }));
}

}  // namespace
}  // namespace ubff
