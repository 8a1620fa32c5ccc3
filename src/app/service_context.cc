#include "app/service_context.h"

#include "app/task_pool.h"
#include "base/i18n.h"
#include "base/log.h"
#include "qix/svc/application/application.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/datasource/datasource.grpc.pb.h"
#include "qix/svc/file/file.grpc.pb.h"
#include "qix/svc/file/task_record.grpc.pb.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/user/common.pb.h"
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"
#include "qix/svc/user/user_sn_rel.grpc.pb.h"
#include "rpc/channel.h"
#include "rpc/connection.h"

namespace ubff::app {
namespace {

template <class Service>
std::shared_ptr<rpc::Client<Service>> MakeClient(const std::shared_ptr<rpc::Connection>& connection,
                                                 const config::RpcClientConf& conf) {
  return std::make_shared<rpc::Client<Service>>(connection, conf);
}

}  // namespace

Result<std::unique_ptr<ServiceContext>> NewServiceContext(const config::Config& c, rt::Runtime& runtime) {
  i18n::SetDefaultLanguages(c.Language);
  const std::string service_config = rpc::ServiceConfigJson(c.LoadBalancePolicy);

  auto user_conn = rpc::Connection::Open(c.UserRpcConf, service_config);
  if (!user_conn) return Fail(Error::Wrap("UserRpcConf", user_conn.error()));
  auto org_conn = rpc::Connection::Open(c.OrganizationRpcConf, service_config);
  if (!org_conn) return Fail(Error::Wrap("OrganizationRpcConf", org_conn.error()));
  auto audit_conn = rpc::Connection::Open(c.AuditLogRpcConf, service_config);
  if (!audit_conn) return Fail(Error::Wrap("AuditLogRpcConf", audit_conn.error()));
  auto app_conn = rpc::Connection::Open(c.ApplicationRpcConf, service_config);
  if (!app_conn) return Fail(Error::Wrap("ApplicationRpcConf", app_conn.error()));

  auto svc = std::make_unique<ServiceContext>(ServiceContext{
      .Config = c,
      .Responser = RegisterServiceErrorCode({qix::svc::user::ErrFileOperationFailed, qix::svc::user::ErrServerInternalError,
                                             qix::svc::user::ErrServerInternalDatabaseError,
                                             qix::svc::user::ErrMiddlewareUnreachable,
                                             qix::svc::user::ErrInvokeDependServiceError}),
  });
  svc->UserRpc = MakeClient<qix::svc::user::UserService>(*user_conn, c.UserRpcConf);
  svc->AuditLogRpc = MakeClient<qix::svc::audit_log::AuditLogService>(*audit_conn, c.AuditLogRpcConf);
  svc->ApplicationRpc = MakeClient<qix::svc::application::ApplicationService>(*app_conn, c.ApplicationRpcConf);

  if (c.UploadLog) {
    // The audit logger has a connection of its own.
    auto logger_conn = rpc::Connection::Open(c.AuditLogRpcConf, service_config);
    if (!logger_conn) return Fail(Error::Wrap("AuditLogRpcConf", logger_conn.error()));
    svc->Logger = audit::Logger(*logger_conn, c.AuditLogRpcConf);
    svc->Connections.push_back(*logger_conn);
  }

  auto redis = redis::NewRedisClient(c.RedisConf, runtime);
  if (!redis) return Fail(redis.error());
  svc->Redis = std::move(*redis);

  svc->GroupRpc = MakeClient<qix::svc::user::GroupService>(*user_conn, c.UserRpcConf);
  svc->UserGroupRelRpc = MakeClient<qix::svc::user::UserGroupRelationService>(*user_conn, c.UserRpcConf);
  svc->UserOrgRelRpc = MakeClient<qix::svc::user::UserOrganizationRelationService>(*user_conn, c.UserRpcConf);
  svc->UserSnRelRpc = MakeClient<qix::svc::user::UserSnRelationService>(*user_conn, c.UserRpcConf);
  svc->DatasourceRpc = MakeClient<qix::svc::datasource::DatasourceService>(*user_conn, c.UserRpcConf);
  svc->SettingsRpc = MakeClient<qix::svc::settings::SettingsService>(*user_conn, c.UserRpcConf);
  svc->TokenRpc = MakeClient<qix::svc::user::TokenService>(*user_conn, c.UserRpcConf);
  svc->FileRpc = MakeClient<qix::svc::file::FileService>(*user_conn, c.UserRpcConf);
  svc->TaskRecordRpc = MakeClient<qix::svc::file::TaskRecordService>(*user_conn, c.UserRpcConf);
  svc->OrganizationRpc = MakeClient<qix::svc::org::OrganizationService>(*org_conn, c.OrganizationRpcConf);
  svc->Backends = {{"UserRpcConf", *user_conn},
                   {"OrganizationRpcConf", *org_conn},
                   {"AuditLogRpcConf", *audit_conn},
                   {"ApplicationRpcConf", *app_conn}};
  for (const auto& [key, conn] : svc->Backends) svc->Connections.push_back(conn);
  svc->Passwords = std::make_shared<const PasswordTransport>(c);
  svc->Tasks = std::make_shared<TaskPool>(*svc, runtime);
  if (auto ids = IdGenerator::New({}); ids)
    svc->Ids = std::move(*ids);
  else
    logging::Warn("no id generator: users created without a name will be refused", {{"error", ids.error().Text()}});
  if (c.RawPwdToRpc && !svc->Passwords->key_usable())
    logging::Error("PasswordPrivateKey is not the Base64 of a PKCS#8 RSA private key: every transported password will be refused");
  return svc;
}

void EndBackendCalls(const ServiceContext& svc) {
  for (const auto& conn : svc.Connections) conn->EndCalls();
}

}  // namespace ubff::app
