/*
 * Owns the runtime, the Redis client's connection to it and the block of directory services, and
 * hands the services out for registration. The runtime must exist before the client and outlive
 * it, which fixes the order of construction and teardown.
 */
#include "devbackend/lib/directory/directory.h"

#include <stdexcept>

#include "devbackend/lib/directory/directory_services.h"
#include "devbackend/lib/directory/seed.h"
#include "rt/runtime.h"

namespace ubff::devbackend {

namespace {

// Turns a failed connection into an exception, so a Directory is never constructed without a Redis
// client.
std::shared_ptr<redis::Client> ConnectRedis(const std::string& address, rt::Runtime& runtime) {
  config::RedisConf conf;
  conf.host = address;
  auto client = redis::NewRedisClient(conf, runtime);
  if (!client) throw std::runtime_error("cannot use redis at " + address + ": " + client.error().Text());
  return std::move(*client);
}

}  // namespace

Directory::Directory(DirectoryOptions options)
    : runtime_(std::make_unique<rt::Runtime>(rt::RuntimeOptions{.io_threads = 1, .compute_threads = 1})),
      services_(std::make_unique<DirectoryServices>(options.password_hash_rounds,
                                                    ConnectRedis(options.redis_address, *runtime_))) {}

Directory::~Directory() {
  services_.reset();  // the Redis connections go before the runtime they run on
}

std::vector<grpc::Service*> Directory::services() {
  auto& s = *services_;
  // These point into services_, so a server using them must stop before the directory is
  // destroyed.
  return {&s.users,       &s.tokens,  &s.groups,   &s.group_members, &s.organizations,
          &s.org_members, &s.devices, &s.settings, &s.datasources};
}

void Directory::Seed(const YAML::Node& seed) { SeedDirectory(*services_, seed); }

}  // namespace ubff::devbackend
