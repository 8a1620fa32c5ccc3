// The whole stand-in on one gRPC server: every backend contract the service calls.
#pragma once

#include <grpcpp/server.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "devbackend/lib/directory/password_hasher.h"

namespace ubff::devbackend {

class Directory;
class Platform;

struct BackendOptions {
  std::string listen_address = "127.0.0.1:0";  // port 0: any free port, see port()
  std::string redis_address = "127.0.0.1:6379";
  std::filesystem::path data_dir;               // the file store lives below it
  std::filesystem::path seed_file;              // empty: start without seed data
  int password_hash_rounds = kLocalHashRounds; // PBKDF2 rounds of new password and secret hashes
  uint64_t max_file_size = 64 * 1024 * 1024;    // larger uploads are refused
};

class Backend {
 public:
  // Serves once constructed, seed data loaded; throws std::runtime_error (or a YAML or
  // filesystem error) when it cannot listen or the seed is malformed.
  explicit Backend(const BackendOptions& options);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  int port() const { return port_; }
  // Stops serving; calls still running are cancelled after a short grace period.
  void Shutdown();

 private:
  std::unique_ptr<Directory> directory_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace ubff::devbackend
