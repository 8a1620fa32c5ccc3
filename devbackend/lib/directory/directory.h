// The stand-in directory: users, tokens, groups, organizations, settings, device bindings and data
// sources as nine gRPC services sharing one in-memory state (tokens live in Redis, where the
// gateway reads them). For development and tests; not a production directory.
#pragma once

#include <grpcpp/impl/service_type.h>
#include <yaml-cpp/yaml.h>

#include <memory>
#include <string>
#include <vector>

#include "devbackend/lib/directory/password_hasher.h"

namespace ubff::rt {
class Runtime;
}

namespace ubff::devbackend {

struct DirectoryServices;

struct DirectoryOptions {
  std::string redis_address = "127.0.0.1:6379";  // the token service keeps its keys there
  int password_hash_rounds = kLocalHashRounds;  // PBKDF2 rounds of new password hashes
};

class Directory {
 public:
  // Connects to Redis and seeds the default security settings; throws std::runtime_error when
  // Redis does not answer.
  explicit Directory(DirectoryOptions options);
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The services, to register on a grpc::ServerBuilder; they live as long as the directory.
  std::vector<grpc::Service*> services();

  // Seeds from the parsed seed file (its sections admins, settings, datasources, organizations,
  // users and groups; others are left to their owners); throws std::runtime_error naming the
  // entry at fault.
  void Seed(const YAML::Node& seed);

 private:
  // Its I/O thread carries the Redis connections; the gRPC server's threads wait on them.
  std::unique_ptr<rt::Runtime> runtime_;
  std::unique_ptr<DirectoryServices> services_;
};

}  // namespace ubff::devbackend
