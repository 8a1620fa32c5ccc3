// A backend that went away and came back on its address is called again soon, while calls go on.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/token.pb.h"
#include "support/eventually.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

using testsupport::Eventually;
using testsupport::TestStack;

TEST(BackendRestart, ARestartedBackendIsCalledAgain) {
  TestStack stack;
  stack.backend().On<qix::svc::user::VerifyTokenRequest, qix::svc::user::VerifyTokenResponse>(
      "/qix.svc.user.TokenService/VerifyToken", [](const auto&, auto&) { return grpc::Status::OK; });
  auto client = stack.Client();
  auto call = [&] {
    auto a = client.Request("POST", "/v2/user/token/verify-token",
                            {{"X-Wuvo-Req-From", "App"}, {"Content-Type", "application/json"}},
                            R"({"token":"t","token_type":1})");
    return a && a->body.find(R"("code":200)") != std::string::npos;
  };
  ASSERT_TRUE(call());

  stack.backend().Stop();
  ASSERT_TRUE(Eventually([&] { return !call(); }));
  stack.backend().Start();
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually(call, std::chrono::seconds(10)));
  // Shown, not asserted: bench/backend_restart.sh measures it.
  std::cout << "called again "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back).count()
            << " ms after the backend was back\n";
}

}  // namespace
}  // namespace ubff
