/*
 * Turns audit-log answers into the login_info of users. The three fetchers build a request, call
 * under a deadline shortened by Bounded, and return either the failure or plain data. The two
 * enrichers write that data into the users and turn a failure into a log line. With UploadLog off
 * the fetchers succeed with empty data, so the enrichers take their normal path without a call.
 * The batch enricher calls twice in sequence, and its second call runs even when the first has
 * failed.
 */
#include "shared/user_enrichment.h"

#include <chrono>
#include <ctime>
#include <unordered_map>

#include "app/service_context.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"

namespace ubff::users {

namespace {

namespace pb = qix::svc::audit_log;
using Stub = pb::AuditLogService::Stub;

// The request's context with the enrichment deadline: kEnrichmentReserve before the request's own.
rpc::CallContext Bounded(const app::Ctx& ctx) {
  // The shorter deadline goes on a copy, so other calls made with ctx.call keep the request's full
  // time.
  rpc::CallContext call = ctx.call;
  const rt::Clock::time_point deadline = ctx.fiber().deadline();
  // A deadline of max() means there is none and stays untouched; subtracting would turn it into a
  // real one. Otherwise a request due at 12:00:05.000 gives its audit-log calls until
  // 12:00:04.800.
  if (deadline != rt::Clock::time_point::max()) call.fiber = ctx.fiber().WithDeadline(deadline - kEnrichmentReserve);
  return call;
}

// `now` moved back `days` calendar days at the same local clock time.
google::protobuf::Timestamp DaysAgo(std::chrono::system_clock::time_point now, int days) {
  const auto since_epoch = now.time_since_epoch();
  // Rounding down, not toward zero, keeps the rest that goes into nanos between 0 and 999,999,999
  // even before 1970: -0.25 s becomes -1 s and 750,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const std::time_t at = seconds.count();
  std::tm local{};
  localtime_r(&at, &local);
  // The day may drop to zero or below; mktime normalises it. 2 March minus 3 days is day -1 of
  // March, which becomes 27 February in a common year.
  local.tm_mday -= days;
  // Lets mktime work out whether summer time applied on the earlier date. Keeping today's flag
  // would move the result by an hour when the clocks changed in between.
  local.tm_isdst = -1;
  google::protobuf::Timestamp ts;
  ts.set_seconds(std::mktime(&local));
  ts.set_nanos(static_cast<int32_t>(std::chrono::nanoseconds(since_epoch - seconds).count()));
  return ts;
}

}  // namespace

Result<LastLogin> GetLastLoginInfo(const app::Ctx& ctx, const std::string& user_id) {
  if (!ctx.svc.Config.UploadLog) return LastLogin{};
  pb::GetRecentLoginInfosRequest req;
  req.set_oper_id(user_id);
  req.set_num(1);
  auto resp = ctx.svc.AuditLogRpc->Call(Bounded(ctx), &Stub::async::GetRecentLoginInfos, req);
  if (!resp) return Fail(resp.error());
  if (resp->login_infos().empty()) return LastLogin{};
  const auto& first = resp->login_infos(0);
  // An entry without a time still delivers its address; the time is then 0, the same as for a user
  // with no entry.
  return LastLogin{first.has_login_time() ? first.login_time().seconds() : 0, first.ip()};
}

Result<std::map<std::string, pb::LoginInfo>> BatchGetLastLoginInfos(const app::Ctx& ctx,
                                                                   const std::vector<std::string>& user_ids) {
  if (!ctx.svc.Config.UploadLog) return std::map<std::string, pb::LoginInfo>{};
  pb::BatchGetRecentLoginInfosRequest req;
  req.mutable_oper_ids()->Assign(user_ids.begin(), user_ids.end());
  auto resp = ctx.svc.AuditLogRpc->Call(Bounded(ctx), &Stub::async::BatchGetRecentLoginInfos, req);
  if (!resp) return Fail(resp.error());
  return std::map<std::string, pb::LoginInfo>(resp->login_infos().begin(), resp->login_infos().end());
}

Result<std::map<std::string, pb::LoginApps>> BatchGetRecentLoginApps(const app::Ctx& ctx,
                                                                    const std::vector<std::string>& user_ids, int days) {
  if (!ctx.svc.Config.UploadLog) return std::map<std::string, pb::LoginApps>{};
  pb::BatchGetRecentLoginAppsRequest req;
  req.mutable_oper_ids()->Assign(user_ids.begin(), user_ids.end());
  *req.mutable_start_time() = DaysAgo(ctx.svc.Now(), days);
  req.set_num(5);
  auto resp = ctx.svc.AuditLogRpc->Call(Bounded(ctx), &Stub::async::BatchGetRecentLoginApps, req);
  if (!resp) return Fail(resp.error());
  return std::map<std::string, pb::LoginApps>(resp->login_apps().begin(), resp->login_apps().end());
}

void EnrichLoginInfo(const app::Ctx& ctx, User& user) {
  // Created before the call, so a failed read leaves the record in place as well.
  auto& info = user.login_info ? *user.login_info : user.login_info.emplace();
  auto last = GetLastLoginInfo(ctx, user.id);
  if (!last) {
    ctx.log.Errorf("request audit-log-rpc GetLastLoginInfo err: {}", last.error().Verbose());
    // Values the user already carried are wiped, so an old login is not shown as the current one.
    // The recent applications are not touched.
    info.last_login_time = 0;
    info.last_login_ip.clear();
    return;
  }
  info.last_login_time = last->time;
  info.last_login_ip = std::move(last->ip);
}

void EnrichLoginInfos(const app::Ctx& ctx, std::vector<User>& users) {
  std::vector<std::string> ids;
  std::unordered_map<std::string, size_t> position;  // a repeated id keeps its last position
  ids.reserve(users.size());
  for (size_t i = 0; i < users.size(); ++i) {
    ids.push_back(users[i].id);
    position[users[i].id] = i;
  }
  // Creates login_info on demand, so a user gets one just when an answer names its id. For the ids
  // a, b, a the map holds a at 2 and b at 1, and an answer for a goes to the third user.
  auto info_of = [&](const std::string& id) -> UserLoginInfo* {
    auto it = position.find(id);
    if (it == position.end()) return nullptr;
    auto& u = users[it->second];
    return u.login_info ? &*u.login_info : &u.login_info.emplace();
  };

  auto last = BatchGetLastLoginInfos(ctx, ids);
  if (!last) {
    ctx.log.Errorf("request audit-log-rpc BatchGetLastLoginInfos err: {}", last.error().Verbose());
  } else {
    for (const auto& [id, entry] : *last) {
      if (auto* info = info_of(id)) {
        info->last_login_ip = entry.ip();
        info->last_login_time = entry.has_login_time() ? entry.login_time().seconds() : 0;
      }
    }
  }

  auto apps = BatchGetRecentLoginApps(ctx, ids, kRecentLoginDays);
  if (!apps) {
    ctx.log.Errorf("request audit-log-rpc BatchGetRecentLoginApps err: {}", apps.error().Verbose());
    // The last logins written above stay; only the applications are missing.
    return;
  }
  for (const auto& [id, entry] : *apps) {
    if (auto* info = info_of(id)) {
      for (const auto& app : entry.login_apps())
        info->recent_3day_login_apps.push_back(Application{app.app_id(), app.app_name()});
    }
  }
}

}  // namespace ubff::users
