// The application service: integrated applications with their keys, hashed secrets, login
// callback addresses and access lists.
#pragma once

#include <yaml-cpp/yaml.h>

#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "devbackend/lib/directory/password_hasher.h"
#include "qix/svc/application/application.grpc.pb.h"

namespace ubff::devbackend {

class ApplicationBackend final : public qix::svc::application::ApplicationService::Service {
 public:
  // The user id of a user name, or nothing for an unknown name.
  using UserIdOf = std::function<std::optional<std::string>(const std::string& name)>;

  explicit ApplicationBackend(int secret_hash_rounds) : secret_hasher_(secret_hash_rounds) {}

  // Adds the applications of the seed's `applications` list; throws std::runtime_error on a
  // malformed entry or an access entry naming an unknown user.
  void Seed(const YAML::Node& applications, const UserIdOf& user_id_of);

  grpc::Status GetApplicationByAppKey(grpc::ServerContext* ctx,
                                      const qix::svc::application::GetApplicationByAppKeyRequest* req,
                                      qix::svc::application::GetApplicationByAppKeyResponse* resp) override;
  grpc::Status GetEntityAuthAccess(grpc::ServerContext* ctx, const qix::svc::application::GetEntityAuthAccessRequest* req,
                                   qix::svc::application::GetEntityAuthAccessResponse* resp) override;
  grpc::Status GetApplicationAuthList(grpc::ServerContext* ctx,
                                      const qix::svc::application::GetApplicationAuthListRequest* req,
                                      qix::svc::application::GetApplicationAuthListResponse* resp) override;
  grpc::Status VerifyApplicationSecret(grpc::ServerContext* ctx,
                                       const qix::svc::application::VerifyApplicationSecretRequest* req,
                                       qix::svc::application::VerifyApplicationSecretResponse* resp) override;

 private:
  struct Stored {
    qix::svc::application::Application app;
    std::string secret_hash;  // never the secret itself
    std::vector<qix::svc::application::ApplicationAccess> access;  // in the order given
  };

  // Under a shared lock: the application of an id, or nothing.
  const Stored* Find(const std::string& id) const;

  const PasswordHasher secret_hasher_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Stored, std::less<>> by_id_;
  std::map<std::string, std::string, std::less<>> id_by_key_;
  uint64_t last_app_id_ = 0;
  uint64_t last_access_id_ = 0;
};

}  // namespace ubff::devbackend
