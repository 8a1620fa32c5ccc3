// The one process-wide context every handler, operation and background task receives. Built
// once at start and only read afterwards.
// Thread safety: read-only after start; its clients may be used from every request at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/ctx.h"
#include "app/id_generator.h"
#include "app/password.h"
#include "app/responser.h"
#include "audit/logger.h"
#include "config/config.h"
#include "http/record_json.h"
#include "redis/client.h"
#include "rpc/client.h"
#include "rpc/connection.h"
#include "rt/runtime.h"

// The backend services, declared only: a source that calls one includes its generated stubs, so
// that no source parses the stubs of every backend.
namespace qix::svc {
namespace application { class ApplicationService; }
namespace audit_log { class AuditLogService; }
namespace datasource { class DatasourceService; }
namespace file {
class FileService;
class TaskRecordService;
}  // namespace file
namespace org { class OrganizationService; }
namespace settings { class SettingsService; }
namespace user {
class GroupService;
class TokenService;
class UserGroupRelationService;
class UserOrganizationRelationService;
class UserService;
class UserSnRelationService;
}  // namespace user
}  // namespace qix::svc

namespace ubff::app {

class TaskPool;

using ConfigRecord = config::Config;

struct ServiceContext {
  ConfigRecord Config;
  ServiceResponser Responser;
  audit::Logger Logger;
  std::shared_ptr<redis::Client> Redis;
  std::shared_ptr<rpc::Client<qix::svc::user::UserService>> UserRpc;
  std::shared_ptr<rpc::Client<qix::svc::user::GroupService>> GroupRpc;
  std::shared_ptr<rpc::Client<qix::svc::user::UserGroupRelationService>> UserGroupRelRpc;
  std::shared_ptr<rpc::Client<qix::svc::user::UserOrganizationRelationService>> UserOrgRelRpc;
  std::shared_ptr<rpc::Client<qix::svc::user::UserSnRelationService>> UserSnRelRpc;
  std::shared_ptr<rpc::Client<qix::svc::datasource::DatasourceService>> DatasourceRpc;
  std::shared_ptr<rpc::Client<qix::svc::settings::SettingsService>> SettingsRpc;
  std::shared_ptr<rpc::Client<qix::svc::org::OrganizationService>> OrganizationRpc;
  std::shared_ptr<rpc::Client<qix::svc::audit_log::AuditLogService>> AuditLogRpc;
  std::shared_ptr<rpc::Client<qix::svc::user::TokenService>> TokenRpc;
  std::shared_ptr<rpc::Client<qix::svc::application::ApplicationService>> ApplicationRpc;
  std::shared_ptr<rpc::Client<qix::svc::file::FileService>> FileRpc;
  std::shared_ptr<rpc::Client<qix::svc::file::TaskRecordService>> TaskRecordRpc;
  // The password transport, its key parsed once at start.
  std::shared_ptr<const PasswordTransport> Passwords;
  // The process's id generator; null when no machine id could be derived (what needs an id then
  // fails).
  std::shared_ptr<IdGenerator> Ids;
  // The wall clock that operations read for "now" (the days of the users' recent logins); a test
  // sets a fixed one before it sends requests.
  IdGenerator::WallClock Now = std::chrono::system_clock::now;
  // The pool of background tasks (imports and exports), on the runtime the context was built on.
  std::shared_ptr<TaskPool> Tasks;
  // The backend connections under their configuration keys, for the readiness check.
  std::vector<std::pair<std::string, std::shared_ptr<rpc::Connection>>> Backends;
  // Every backend connection opened, the audit logger's too.
  std::vector<std::shared_ptr<rpc::Connection>> Connections;
};

// For stopping, once the server has stopped: cancels the backend calls still running and waits
// until gRPC is done with each, so that none wakes a coroutine after its runtime is gone. Later
// calls fail at once.
void EndBackendCalls(const ServiceContext& svc);

// Builds the context in the documented order, its Redis connections and task pool on `runtime`; any failure
// means the process must not start.
Result<std::unique_ptr<ServiceContext>> NewServiceContext(const config::Config& config, rt::Runtime& runtime);

}  // namespace ubff::app
