// Client configuration aimed at a test server, the runtime clients run on, and their log.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/log.h"
#include "config/config.h"
#include "redis/client.h"
#include "rt/runtime.h"
#include "support/redis_server.h"

namespace ubff {

inline config::RedisConf ConfFor(const testsupport::RedisServer& server) {
  config::RedisConf conf;
  conf.host = server.address();
  conf.timeout = std::chrono::seconds(2);
  return conf;
}

// A small runtime of the test's own: two I/O threads, so that two links can work in parallel.
inline rt::RuntimeOptions TestRuntime() { return {.io_threads = 2, .compute_threads = 1}; }

// The client, or a test failure carrying the error text. `runtime` must outlive the client.
inline std::shared_ptr<redis::Client> MustConnect(const config::RedisConf& conf, rt::Runtime& runtime) {
  auto client = redis::NewRedisClient(conf, runtime);
  EXPECT_TRUE(client) << client.error().Text();
  return client ? *client : nullptr;
}

// What went to standard error since CaptureStderr, log lines included: they are written by a
// thread of their own, so they are flushed first.
inline std::string CapturedStderr() {
  logging::Flush();
  return testing::internal::GetCapturedStderr();
}

}  // namespace ubff
