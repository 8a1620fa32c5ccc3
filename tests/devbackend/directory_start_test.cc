// Starting the stand-in directory.
#include <gtest/gtest.h>

#include <stdexcept>

#include "devbackend/lib/directory/directory.h"
#include "support/redis_server.h"

namespace ubff {
namespace {

// Takes the address while the Redis server runs, then checks that building a directory throws
// std::runtime_error with that server stopped and succeeds once it is started again.
TEST(DirectoryStart, NeedsItsRedis) {
  auto& redis = testsupport::RedisServer::Shared();
  redis.Start();
  const std::string address = redis.address();
  redis.Stop();
  EXPECT_THROW(devbackend::Directory({.redis_address = address}), std::runtime_error);
  redis.Start();
  EXPECT_NO_THROW(devbackend::Directory({.redis_address = address, .password_hash_rounds = 1}));
}

}  // namespace
}  // namespace ubff
