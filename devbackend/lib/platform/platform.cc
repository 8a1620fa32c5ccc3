/*
 * Owns the four platform services and lends them out as pointers to its own members, so it must
 * outlive whatever uses those pointers.
 */
#include "devbackend/lib/platform/platform.h"

namespace ubff::devbackend {

Platform::Platform(const PlatformOptions& options)
    : applications_(options.secret_hash_rounds), files_(options.data_dir / "files", options.max_file_size) {}

std::vector<grpc::Service*> Platform::services() { return {&audit_log_, &applications_, &files_, &task_records_}; }

void Platform::Seed(const YAML::Node& seed, const ApplicationBackend::UserIdOf& user_id_of) {
  applications_.Seed(seed["applications"], user_id_of);
}

}  // namespace ubff::devbackend
