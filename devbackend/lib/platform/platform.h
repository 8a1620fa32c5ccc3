// The platform services of the stand-in: audit log, applications, files and task records.
#pragma once

#include <grpcpp/impl/service_type.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "devbackend/lib/platform/application_backend.h"
#include "devbackend/lib/platform/audit_log_backend.h"
#include "devbackend/lib/platform/file_backend.h"
#include "devbackend/lib/platform/task_record_backend.h"

namespace ubff::devbackend {

struct PlatformOptions {
  std::filesystem::path data_dir;  // files are kept under its "files" folder
  uint64_t max_file_size = 0;
  int secret_hash_rounds = kLocalHashRounds;
};

class Platform {
 public:
  explicit Platform(const PlatformOptions& options);

  std::vector<grpc::Service*> services();
  // Reads the seed's `applications` section.
  void Seed(const YAML::Node& seed, const ApplicationBackend::UserIdOf& user_id_of);

 private:
  AuditLogBackend audit_log_;
  ApplicationBackend applications_;
  FileBackend files_;
  TaskRecordBackend task_records_;
};

}  // namespace ubff::devbackend
