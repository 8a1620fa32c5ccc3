// Login information of users, read from the audit-log service for the HTTP answers. Never fails
// the request that uses it: what cannot be read is logged and left empty.
//
// Time bound: every audit-log call made here ends no later than kEnrichmentReserve before the
// request's deadline (and within the connection's per-call timeout), so a slow audit-log service
// can delay an answer but never push it past its deadline; once that point has passed the calls
// fail at once and the users go without login information.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/ctx.h"
#include "base/result.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "shared/user_types.h"

namespace ubff::users {

inline constexpr std::chrono::milliseconds kEnrichmentReserve{200};
inline constexpr int kRecentLoginDays = 3;

struct LastLogin {
  int64_t time = 0;  // Unix seconds; 0 when unknown
  std::string ip;
};

// The user's last login; nothing known when UploadLog is off.
Result<LastLogin> GetLastLoginInfo(const app::Ctx& ctx, const std::string& user_id);
// By user id; an empty map when UploadLog is off.
Result<std::map<std::string, qix::svc::audit_log::LoginInfo>> BatchGetLastLoginInfos(
    const app::Ctx& ctx, const std::vector<std::string>& user_ids);
// Up to 5 applications per user used since `days` calendar days before the service clock's now;
// empty when UploadLog is off.
Result<std::map<std::string, qix::svc::audit_log::LoginApps>> BatchGetRecentLoginApps(
    const app::Ctx& ctx, const std::vector<std::string>& user_ids, int days);

// Single-user enrichment: sets the last login time and address of `user.login_info` (created
// when absent, so the user always carries login_info afterwards). One audit-log call.
void EnrichLoginInfo(const app::Ctx& ctx, User& user);
// Batch enrichment: last logins and recent applications of all `users`, two audit-log calls in
// all; a user neither call knows keeps no login_info.
void EnrichLoginInfos(const app::Ctx& ctx, std::vector<User>& users);

}  // namespace ubff::users
