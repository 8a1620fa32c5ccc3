/*
 * Runs the directory's services behind a real gRPC server inside the test process, so tests
 * exercise them through client stubs. SetUp builds a chain in which the directory needs the redis
 * address, the server needs the directory's services and the channel needs the server's port.
 * TearDown takes that chain apart from the client end. The free functions supply a context for
 * each call and turn a failed status into a readable assertion.
 */
#include "directory_fixture.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "qix/svc/user/user.grpc.pb.h"
#include "rpc/error_detail.h"

namespace ubff::directorytest {

void DirectoryTest::SetUp() {
  // The base must be set up first, because the redis address is read right after it.
  SharedRedisTest::SetUp();
  directory_ = std::make_unique<devbackend::Directory>(
      devbackend::DirectoryOptions{.redis_address = server().address(), .password_hash_rounds = 1});
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system choose; the chosen number is written to port by BuildAndStart, so the
  // channel address can only be formed after that.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  // The builder takes no ownership of the services, so the directory must outlive the server.
  for (grpc::Service* s : directory_->services()) builder.RegisterService(s);
  server_ = builder.BuildAndStart();
  ASSERT_TRUE(server_ && port > 0);
  channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
}

void DirectoryTest::TearDown() {
  channel_.reset();
  // The server is null when SetUp stopped early.
  if (server_) server_->Shutdown();
  server_.reset();
  directory_.reset();
}

std::string DirectoryTest::CreateUser(const std::string& name, const std::string& password, const std::string& email,
                                      const std::string& phone) {
  qix::svc::user::CreateUserRequest req;
  req.mutable_user()->set_name(name);
  req.mutable_user()->set_password(password);
  req.mutable_user()->set_email(email);
  req.mutable_user()->set_phone(phone);
  qix::svc::user::CreateUserResponse resp;
  const auto status = qix::svc::user::UserService::NewStub(channel_)->CreateUser(Context().get(), req, &resp);
  // EXPECT is used because ASSERT cannot return from a function with a result; the caller carries
  // on after a failure.
  EXPECT_TRUE(status.ok()) << name << ": " << status.error_message();
  return resp.user().id();
}

std::unique_ptr<grpc::ClientContext> Context(const std::string& lang) {
  // gRPC allows a client context to serve one call only, hence a new one each time.
  auto ctx = std::make_unique<grpc::ClientContext>();
  if (!lang.empty()) ctx->AddMetadata("lang", lang);
  return ctx;
}

::testing::AssertionResult HasError(const grpc::Status& status, int32_t sub_code, int32_t internal_error_code) {
  if (status.ok()) return ::testing::AssertionFailure() << "the call succeeded";
  const auto first = rpc::FirstErrorDetail(rpc::FromGrpc(status));
  if (first.kind != rpc::DetailKind::CommonError) {
    return ::testing::AssertionFailure() << "no common error detail in: " << status.error_message();
  }
  const auto& e = first.detail.error();
  if (e.sub_code() != sub_code || e.internal_error_code() != internal_error_code) {
    return ::testing::AssertionFailure() << "sub_code " << e.sub_code() << ", internal_error_code "
                                         << e.internal_error_code() << " (" << e.message() << ")";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ubff::directorytest
