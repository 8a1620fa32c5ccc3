// SettingsService: typed key/value settings (the five "Security" ones present from the start) and
// the system administrators, whose passwords are kept as salted hashes.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "devbackend/lib/directory/fault.h"
#include "devbackend/lib/directory/password_hasher.h"
#include "qix/svc/settings/settings.grpc.pb.h"

namespace ubff::devbackend {

class SettingsService final : public qix::svc::settings::SettingsService::Service {
 public:
  explicit SettingsService(const PasswordHasher& hasher);

  // Adds a system administrator; the contract has no call for it, the seed does.
  std::optional<Fault> AddSystemAdmin(const std::string& name, const std::string& password);

  grpc::Status GetSettingByKey(grpc::ServerContext* ctx, const qix::svc::settings::GetSettingByKeyRequest* req,
                               qix::svc::settings::GetSettingByKeyResponse* resp) override;
  grpc::Status ListSettingsByType(grpc::ServerContext* ctx, const qix::svc::settings::ListSettingsByTypeRequest* req,
                                  qix::svc::settings::ListSettingsByTypeResponse* resp) override;
  grpc::Status BatchUpsertSettings(grpc::ServerContext* ctx, const qix::svc::settings::BatchUpsertSettingsRequest* req,
                                   google::protobuf::Empty* resp) override;
  grpc::Status CheckSystemAdmin(grpc::ServerContext* ctx, const qix::svc::settings::CheckSystemAdminRequest* req,
                                google::protobuf::Empty* resp) override;
  grpc::Status CheckSystemAdminPassword(grpc::ServerContext* ctx,
                                        const qix::svc::settings::CheckSystemAdminPasswordRequest* req,
                                        google::protobuf::Empty* resp) override;

 private:
  // Creates or replaces settings; every one needs a type and a key.
  std::optional<Fault> Upsert(const google::protobuf::RepeatedPtrField<qix::svc::settings::Setting>& settings);

  const PasswordHasher& hasher_;
  std::shared_mutex mutex_;                                                              // guards the two maps
  std::map<std::pair<std::string, std::string>, qix::svc::settings::Setting> settings_;  // by type and key
  std::map<std::string, std::string> admin_hashes_;                                      // by name
};

}  // namespace ubff::devbackend
