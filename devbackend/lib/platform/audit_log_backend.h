// The audit-log service: events kept in memory, with each user's logins and the applications
// they used indexed as the events arrive.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "qix/svc/audit_log/audit_log.grpc.pb.h"

namespace ubff::devbackend {

class AuditLogBackend final : public qix::svc::audit_log::AuditLogService::Service {
 public:
  // The event text of a login; successful events with it are the users' logins.
  static constexpr std::string_view kLoginEvent = "登录";

  grpc::Status CreateAuditLog(grpc::ServerContext* ctx, const qix::svc::audit_log::CreateAuditLogRequest* req,
                              google::protobuf::Empty* resp) override;
  // Newest event first.
  grpc::Status GetAuditLogs(grpc::ServerContext* ctx, const qix::svc::audit_log::GetAuditLogsRequest* req,
                            qix::svc::audit_log::GetAuditLogsResponse* resp) override;
  grpc::Status GetRecentLoginInfos(grpc::ServerContext* ctx, const qix::svc::audit_log::GetRecentLoginInfosRequest* req,
                                   qix::svc::audit_log::GetRecentLoginInfosResponse* resp) override;
  grpc::Status BatchGetRecentLoginInfos(grpc::ServerContext* ctx,
                                        const qix::svc::audit_log::BatchGetRecentLoginInfosRequest* req,
                                        qix::svc::audit_log::BatchGetRecentLoginInfosResponse* resp) override;
  grpc::Status BatchGetRecentLoginApps(grpc::ServerContext* ctx,
                                       const qix::svc::audit_log::BatchGetRecentLoginAppsRequest* req,
                                       qix::svc::audit_log::BatchGetRecentLoginAppsResponse* resp) override;

 private:
  struct AppUse {
    int64_t seconds = 0;
    std::string app_id;
    std::string app_name;
  };

  mutable std::shared_mutex mu_;
  std::vector<qix::svc::audit_log::AuditLog> events_;  // in arrival order
  // Per user, newest first.
  std::map<std::string, std::vector<qix::svc::audit_log::LoginInfo>, std::less<>> logins_;
  std::map<std::string, std::vector<AppUse>, std::less<>> app_uses_;
};

}  // namespace ubff::devbackend
