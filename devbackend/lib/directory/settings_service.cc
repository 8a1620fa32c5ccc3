/*
 * Keeps settings and administrators' password hashes in two in-memory maps behind one
 * reader/writer lock: lookups share it, changes hold it alone. Settings are written only through
 * Upsert, both for the defaults at construction and for client batches, so the same checks and
 * version counting apply to both. Password hashing and verification run outside the lock because
 * they are slow.
 */
#include "devbackend/lib/directory/settings_service.h"

#include <mutex>

#include "base/log.h"
#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/now.h"
#include "devbackend/lib/directory/security_defaults.h"
#include "devbackend/lib/directory/user_rules.h"
#include "qix/svc/settings/settings.grpc.pb.h"

namespace ubff::devbackend {

namespace pb = qix::svc::settings;

// The hasher is kept by reference and must outlive the service.
SettingsService::SettingsService(const PasswordHasher& hasher) : hasher_(hasher) {
  google::protobuf::RepeatedPtrField<pb::Setting> defaults;
  for (const auto& [key, value] : DefaultSecuritySettings()) {
    auto* setting = defaults.Add();
    setting->set_type(std::string(kSecurityType));
    setting->set_key(key);
    setting->set_value(value);
  }
  // The result can be ignored: each default has a type and a key, the only things Upsert refuses
  // for.
  Upsert(defaults);
}

std::optional<Fault> SettingsService::AddSystemAdmin(const std::string& name, const std::string& password) {
  if (name.empty()) return faults::SystemAdminNameRequired();
  if (auto fault = CheckPasswordPolicy(password)) return fault;
  // Hashed before locking, so other calls are not held up by the key derivation.
  std::string hash = hasher_.Hash(password);
  std::unique_lock lock(mutex_);
  // emplace leaves an existing entry alone, so a repeated name is refused and the first password
  // stays.
  if (!admin_hashes_.emplace(name, std::move(hash)).second) {
    return faults::WrongParams("system administrator " + name + " exists", "系统管理员" + name + "已存在");
  }
  return std::nullopt;
}

std::optional<Fault> SettingsService::Upsert(const google::protobuf::RepeatedPtrField<pb::Setting>& settings) {
  for (const auto& s : settings) {
    // The whole batch is checked before anything is stored, so one bad entry means no change at
    // all.
    if (s.type().empty() || s.key().empty()) return faults::SettingsKeyRequired();
  }
  std::unique_lock lock(mutex_);
  const auto now = Now();
  for (const auto& s : settings) {
    // A key repeated within a batch is created by its first entry and updated by the next, ending
    // at version 2.
    auto [it, created] = settings_.try_emplace({s.type(), s.key()});
    pb::Setting& stored = it->second;
    if (created) {
      stored.set_type(s.type());
      stored.set_key(s.key());
      *stored.mutable_create_time() = now;
      stored.set_create_by(s.create_by());
    }
    stored.set_value(s.value());
    // Versions are counted here and the request's own is ignored: a new setting gets "1", and
    // replacing it gives "2".
    stored.set_version(std::to_string(created ? 1 : std::stoll(stored.version()) + 1));
    *stored.mutable_update_time() = now;
    stored.set_update_by(s.update_by());
  }
  return std::nullopt;
}

grpc::Status SettingsService::GetSettingByKey(grpc::ServerContext* ctx, const pb::GetSettingByKeyRequest* req,
                                              pb::GetSettingByKeyResponse* resp) {
  if (req->type().empty() || req->key().empty()) return ToStatus(*ctx, faults::SettingsKeyRequired());
  std::shared_lock lock(mutex_);
  const auto it = settings_.find({req->type(), req->key()});
  if (it == settings_.end()) return ToStatus(*ctx, faults::SettingsNotFound(req->type(), req->key()));
  *resp->mutable_setting() = it->second;
  return grpc::Status::OK;
}

grpc::Status SettingsService::ListSettingsByType(grpc::ServerContext*, const pb::ListSettingsByTypeRequest* req,
                                                 pb::ListSettingsByTypeResponse* resp) {
  std::shared_lock lock(mutex_);
  // The map sorts by type and then key, so the settings of one type lie side by side. The walk
  // starts at the first and stops at the next type; an unknown type gives an empty list, not an
  // error.
  for (auto it = settings_.lower_bound({req->type(), ""}); it != settings_.end() && it->first.first == req->type();
       ++it) {
    *resp->add_settings() = it->second;
  }
  return grpc::Status::OK;
}

grpc::Status SettingsService::BatchUpsertSettings(grpc::ServerContext* ctx, const pb::BatchUpsertSettingsRequest* req,
                                                  google::protobuf::Empty*) {
  if (auto fault = Upsert(req->settings())) return ToStatus(*ctx, *fault);
  // Logs the type and key but leaves the value out.
  for (const auto& s : req->settings()) logging::Info("stored setting", {{"type", s.type()}, {"key", s.key()}});
  return grpc::Status::OK;
}

grpc::Status SettingsService::CheckSystemAdmin(grpc::ServerContext* ctx, const pb::CheckSystemAdminRequest* req,
                                               google::protobuf::Empty*) {
  if (req->name().empty()) return ToStatus(*ctx, faults::SystemAdminNameRequired());
  std::shared_lock lock(mutex_);
  if (!admin_hashes_.contains(req->name())) return ToStatus(*ctx, faults::SystemAdminNotFound());
  return grpc::Status::OK;
}

grpc::Status SettingsService::CheckSystemAdminPassword(grpc::ServerContext* ctx,
                                                       const pb::CheckSystemAdminPasswordRequest* req,
                                                       google::protobuf::Empty*) {
  if (req->name().empty()) return ToStatus(*ctx, faults::SystemAdminNameRequired());
  std::string hash;
  {
    std::shared_lock lock(mutex_);
    const auto it = admin_hashes_.find(req->name());
    if (it == admin_hashes_.end()) return ToStatus(*ctx, faults::SystemAdminNotFound());
    // Copied so that the slow Verify below runs with the lock released.
    hash = it->second;
  }
  if (!PasswordHasher::Verify(req->password(), hash)) return ToStatus(*ctx, faults::WrongPassword());
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
