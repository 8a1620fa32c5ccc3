/*
 * Runs a backend inside the test process, with a temporary directory and an optional seed, and
 * turns its error statuses into test results. SetUp creates the directory, writes the seed, starts
 * the backend and then opens a channel to the port it was given; each step needs the ones before
 * it. TearDown goes in reverse, so the files are removed only after the backend is gone. The
 * directory belongs to one test, but the Redis server is shared. HasError and LocalizedMessage
 * both look at the first error detail of a status.
 */
#include "platform_fixture.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <fstream>

#include "rpc/error_detail.h"
#include "support/redis_server.h"

namespace ubff::platformtest {

void PlatformTest::SetUp() {
  // mkdtemp replaces the X's in place, so the name must be a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "platform-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl;

  devbackend::BackendOptions options;
  // Port 0 lets the system pick a free port, which port() reports below.
  options.listen_address = "127.0.0.1:0";
  options.redis_address = testsupport::RedisServer::Shared().address();
  options.data_dir = dir_ / "data";
  options.password_hash_rounds = 1;
  options.max_file_size = kMaxFileSize;
  if (const std::string seed = SeedYaml(); !seed.empty()) {
    options.seed_file = dir_ / "seed.yaml";
    std::ofstream(options.seed_file) << seed;
  }
  backend_ = std::make_unique<devbackend::Backend>(options);
  channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(backend_->port()), grpc::InsecureChannelCredentials());
}

void PlatformTest::TearDown() {
  channel_.reset();
  backend_.reset();
  std::error_code ec;
  // With an error code, a failed removal does not throw.
  std::filesystem::remove_all(dir_, ec);
}

std::unique_ptr<grpc::ClientContext> Context(const std::string& lang) {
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

std::string LocalizedMessage(const grpc::Status& status) {
  return rpc::FirstErrorDetail(rpc::FromGrpc(status)).detail.error().localized_message();
}

}  // namespace ubff::platformtest
