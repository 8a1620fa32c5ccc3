/*
 * Builds the directory and the platform, registers the services of both on one insecure gRPC
 * server and loads the seed file into them. Seeding is split around the server start: the
 * directory is filled before it, the platform after it, because platform entries name users whose
 * ids are looked up through the running server. Shutdown may be called early and is repeated by
 * the destructor.
 */
#include "devbackend/lib/backend.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <stdexcept>

#include "devbackend/lib/directory/directory.h"
#include "devbackend/lib/platform/platform.h"
#include "qix/svc/user/common.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "rpc/error_detail.h"

namespace ubff::devbackend {
namespace {

constexpr auto kShutdownGrace = std::chrono::seconds(2);

// Seed entries name users; their ids come from the user service, asked in-process.
ApplicationBackend::UserIdOf UserIdsFrom(grpc::Server& server) {
  auto stub = qix::svc::user::UserService::NewStub(server.InProcessChannel(grpc::ChannelArguments()));
  // A shared_ptr keeps the lambda copyable, which a captured unique_ptr would not. The lookup
  // works only while the server it was made from is running.
  return [stub = std::shared_ptr(std::move(stub))](const std::string& name) -> std::optional<std::string> {
    grpc::ClientContext ctx;
    qix::svc::user::GetUserRequest req;
    req.set_name(name);
    qix::svc::user::GetUserResponse resp;
    const grpc::Status status = stub->GetUser(&ctx, req, &resp);
    if (status.ok()) return resp.user().id();
    const auto detail = rpc::FirstErrorDetail(rpc::FromGrpc(status));
    // Only the user-not-found code means "no such user". Any other failure throws, so that a
    // broken lookup is not mistaken for a missing name.
    if (detail.kind == rpc::DetailKind::CommonError &&
        detail.detail.error().sub_code() == qix::svc::user::ErrorCode::ErrUserNotFound) {
      return std::nullopt;
    }
    throw std::runtime_error("seed: looking up user " + name + " failed: " + status.error_message());
  };
}

}  // namespace

Backend::Backend(const BackendOptions& options)
    : directory_(std::make_unique<Directory>(DirectoryOptions{options.redis_address, options.password_hash_rounds})),
      platform_(std::make_unique<Platform>(
          PlatformOptions{options.data_dir, options.max_file_size, options.password_hash_rounds})) {
  // An empty seed file seeds nothing, like no seed file.
  const YAML::Node seed = options.seed_file.empty() ? YAML::Node() : YAML::LoadFile(options.seed_file.string());
  if (!seed.IsNull()) directory_->Seed(seed);

  grpc::ServerBuilder builder;
  // port_ is filled in by BuildAndStart, not here. With port 0 in the address it receives the port
  // the system chose; it stays 0 if binding fails.
  builder.AddListeningPort(options.listen_address, grpc::InsecureServerCredentials(), &port_);
  for (grpc::Service* s : directory_->services()) builder.RegisterService(s);
  for (grpc::Service* s : platform_->services()) builder.RegisterService(s);
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) throw std::runtime_error("cannot listen on " + options.listen_address);

  if (!seed.IsNull()) {
    try {
      platform_->Seed(seed, UserIdsFrom(*server_));
    } catch (...) {
      // A constructor that throws never reaches ~Backend, so the running server is stopped here,
      // while the services it calls into still exist.
      Shutdown();
      throw;
    }
  }
}

Backend::~Backend() { Shutdown(); }

// Dropping server_ at the end makes a second call return at once. Calls get kShutdownGrace to
// finish before they are cancelled, and Wait returns only when the handlers are done.
void Backend::Shutdown() {
  if (!server_) return;
  server_->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server_->Wait();
  server_.reset();
}

}  // namespace ubff::devbackend
