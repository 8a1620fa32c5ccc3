// The directory alone on an in-process gRPC server (a free loopback port) with the shared
// redis-server, emptied for each test; with the cheap password hash, so tests stay fast.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/server.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "devbackend/lib/directory/directory.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "support/redis_server.h"

namespace ubff::directorytest {

class DirectoryTest : public testsupport::SharedRedisTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  devbackend::Directory& directory() { return *directory_; }
  std::shared_ptr<grpc::Channel> channel() const { return channel_; }

  // A user made through CreateUser (the test fails when that fails); answers its id.
  std::string CreateUser(const std::string& name, const std::string& password = "Passw0rd!",
                         const std::string& email = {}, const std::string& phone = {});

 private:
  std::unique_ptr<devbackend::Directory> directory_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

// A client context whose calls ask for answers in `lang` (empty: no lang metadata).
std::unique_ptr<grpc::ClientContext> Context(const std::string& lang = {});

// Success when the status carries one common error detail with these codes.
::testing::AssertionResult HasError(const grpc::Status& status, int32_t sub_code, int32_t internal_error_code);

}  // namespace ubff::directorytest
