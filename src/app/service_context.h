// The one process-wide context every handler, operation and background task receives. Built
// once at start and only read afterwards.
#pragma once

#include <memory>

#include "app/config.h"
#include "app/ctx.h"
#include "app/responser.h"
#include "audit/logger.h"
#include "http/record_json.h"
#include "qix/svc/application/application.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/datasource/datasource.grpc.pb.h"
#include "qix/svc/file/file.grpc.pb.h"
#include "qix/svc/file/task_record.grpc.pb.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"
#include "qix/svc/user/user_sn_rel.grpc.pb.h"
#include "redis/client.h"
#include "rpc/client.h"
#include "sso/password.h"

namespace app {

using ConfigRecord = Config;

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
  std::shared_ptr<const sso::PasswordTransport> Passwords;

  // Every JSON answer goes through here: the envelope for the result or the error.
  template <class T>
  void WriteHttpResponse(const Ctx& ctx, http::Response& resp, const Result<T>& result) const;
};

// Builds the context in the documented order; any failure means the process must not start.
Result<std::unique_ptr<ServiceContext>> NewServiceContext(const Config& config);

// A route's special answer (redirect, bare status, headers): written as it is on success.
using RawAnswer = http::Response;

template <class T>
void ServiceContext::WriteHttpResponse(const Ctx& ctx, http::Response& resp, const Result<T>& result) const {
  if (!result) {
    ctx.log.Errorf("【API-ERR】{} ", result.error().Verbose());
    ServiceResponser::Write(Responser.ErrorResponse(result.error(), ctx.Lang()), resp);
    return;
  }
  if constexpr (std::is_void_v<T>) {
    ServiceResponser::Write(ServiceResponser::SuccessResponse(nullptr), resp);
  } else if constexpr (std::is_same_v<T, RawAnswer>) {
    resp = *result;
  } else {
    ServiceResponser::Write(ServiceResponser::SuccessResponse(rec::ToJson(*result)), resp);
  }
}

}  // namespace app
