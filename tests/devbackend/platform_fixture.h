// The stand-in started in-process on a free loopback port for each test, with a data directory
// of its own, and helpers to read the error details it answers with.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "devbackend/lib/backend.h"

namespace ubff::platformtest {

class PlatformTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kMaxFileSize = 64 * 1024;

  void SetUp() override;
  void TearDown() override;

  // The seed the backend starts with; empty for none.
  virtual std::string SeedYaml() const { return {}; }

  std::shared_ptr<grpc::Channel> channel() const { return channel_; }
  const std::filesystem::path& data_dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<devbackend::Backend> backend_;
  std::shared_ptr<grpc::Channel> channel_;
};

// A client context whose calls ask for answers in `lang` (empty: no lang metadata).
std::unique_ptr<grpc::ClientContext> Context(const std::string& lang = {});

// Success when the status carries one common error detail with these codes.
::testing::AssertionResult HasError(const grpc::Status& status, int32_t sub_code, int32_t internal_error_code);

// The localized message of the status's error detail.
std::string LocalizedMessage(const grpc::Status& status);

}  // namespace ubff::platformtest
