// Backend calls the directory bench programs share: a call's context, seeding users in chunks,
// and the two audit-log calls of a page's login enrichment.
#pragma once

#include <grpcpp/client_context.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"

namespace ubff::bench {

inline std::unique_ptr<grpc::ClientContext> CallContext() {
  auto cc = std::make_unique<grpc::ClientContext>();
  cc->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  return cc;
}

inline bool Succeeded(const grpc::Status& status) {
  if (!status.ok()) std::fprintf(stderr, "seed: %s\n", status.error_message().c_str());
  return status.ok();
}

// Creates `count` users PREFIX-N, 50 per call; `created` sees each call's answer.
inline bool SeedUsers(qix::svc::user::UserService::Stub& users, const std::string& prefix, int count,
                      const std::function<bool(const qix::svc::user::BatchCreateUsersResponse&)>& created = {}) {
  for (int first = 0; first < count; first += 50) {
    qix::svc::user::BatchCreateUsersRequest req;
    for (int i = first; i < std::min(count, first + 50); ++i) {
      auto* u = req.add_users();
      u->set_name(prefix + "-" + std::to_string(i));
      u->set_password("Bench-pass-1");
      u->set_display_name(prefix + " " + std::to_string(i));
      u->set_email(prefix + std::to_string(i) + "@example.com");
    }
    qix::svc::user::BatchCreateUsersResponse resp;
    if (!Succeeded(users.BatchCreateUsers(CallContext().get(), req, &resp))) return false;
    if (created && !created(resp)) return false;
  }
  return true;
}

// The last logins, then the recent applications, of `ids`, as a listing's enrichment asks them.
inline bool LoginEnrichmentCalls(qix::svc::audit_log::AuditLogService::Stub& logs, const std::vector<std::string>& ids) {
  namespace audit = qix::svc::audit_log;
  audit::BatchGetRecentLoginInfosRequest last;
  last.mutable_oper_ids()->Assign(ids.begin(), ids.end());
  audit::BatchGetRecentLoginInfosResponse last_resp;
  if (!logs.BatchGetRecentLoginInfos(CallContext().get(), last, &last_resp).ok()) return false;
  audit::BatchGetRecentLoginAppsRequest apps;
  apps.mutable_oper_ids()->Assign(ids.begin(), ids.end());
  apps.mutable_start_time()->set_seconds(std::time(nullptr) - 3 * 86400);
  apps.set_num(5);
  audit::BatchGetRecentLoginAppsResponse apps_resp;
  return logs.BatchGetRecentLoginApps(CallContext().get(), apps, &apps_resp).ok();
}

}  // namespace ubff::bench
