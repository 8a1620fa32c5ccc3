// Client configuration aimed at a test server.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "app/config.h"
#include "redis/client.h"
#include "support/redis_server.h"

inline app::RedisConf ConfFor(const testsupport::RedisServer& server) {
  app::RedisConf conf;
  conf.host = server.address();
  conf.timeout = std::chrono::seconds(2);
  return conf;
}

// The client, or a test failure carrying the error text.
inline std::shared_ptr<redis::Client> MustConnect(const app::RedisConf& conf) {
  auto client = redis::NewRedisClient(conf);
  EXPECT_TRUE(client) << client.error().Text();
  return client ? *client : nullptr;
}
