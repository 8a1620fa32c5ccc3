// Stopping with backend calls still out: the program ends them while their runtime is there, so
// that no answer arriving later wakes a coroutine of a runtime that is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "qix/svc/file/file.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "rpc/channel.h"
#include "rpc/client.h"
#include "rpc/connection.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"

namespace ubff {
namespace {

using namespace std::chrono_literals;
namespace upb = qix::svc::user;
namespace fpb = qix::svc::file;

constexpr const char* kGetUser = "/qix.svc.user.UserService/GetUser";
constexpr const char* kDownload = "/qix.svc.file.FileService/DownloadFile";

// Each round leaves a unary call and a stream waiting on a held backend, ends the connection's
// calls, and destroys the runtime before the backend lets the calls go. Before the calls were
// ended at stop, a round like this crashed or hung now and then; many rounds make that likely.
TEST(BackendTeardown, CallsHeldAtStopEndBeforeTheirRuntimeGoes) {
  constexpr int kRounds = 40;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    // Declared first, so that it goes last: it answers its held calls only as it stops.
    testsupport::FakeBackend backend;
    backend.Hold(kGetUser);
    backend.Hold(kDownload);
    const config::RpcClientConf conf{.Target = backend.address(), .Timeout = 60'000};
    auto connection = rpc::Connection::Open(conf, rpc::ServiceConfigJson("round_robin"));
    ASSERT_TRUE(connection) << connection.error().Text();
    rpc::Client<upb::UserService> users(*connection, conf);
    rpc::Client<fpb::FileService> files(*connection, conf);
    std::atomic<int> failed{0};
    {
      rt::Runtime runtime({.io_threads = 2, .compute_threads = 1});
      runtime.Spawn("unary", [&](const rt::Fiber& fiber) {
        if (!users.Call({fiber, {}}, &upb::UserService::Stub::async::GetUser, upb::GetUserRequest())) ++failed;
      });
      runtime.Spawn("stream", [&](const rt::Fiber& fiber) {
        auto stream = files.OpenServerStream({fiber, {}}, &fpb::FileService::Stub::async::DownloadFile,
                                             fpb::DownloadFileRequest());
        if (!stream || !stream->Read()) ++failed;
      });
      ASSERT_TRUE(backend.WaitForCalls(kGetUser, 1));
      ASSERT_TRUE(backend.WaitForCalls(kDownload, 1));

      (*connection)->EndCalls();
      EXPECT_EQ((*connection)->calls()->size(), 0u);
      ASSERT_TRUE(runtime.Drain(rt::Clock::now() + 10s));
      EXPECT_EQ(failed.load(), 2);
      // A call after the end fails at once.
      auto late = users.Call({rt::Fiber::Thread(), {}}, &upb::UserService::Stub::async::GetUser, upb::GetUserRequest());
      ASSERT_FALSE(late);
      EXPECT_NE(late.error().Verbose().find("the service is stopping"), std::string::npos) << late.error().Verbose();
    }
  }
}

}  // namespace
}  // namespace ubff
