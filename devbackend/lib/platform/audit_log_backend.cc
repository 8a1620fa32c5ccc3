/*
 * Records audit events in memory and answers queries on them. CreateAuditLog appends to events_ in
 * order of arrival and, for successful events, also adds to two lists per operator, logins_ and
 * app_uses_, kept newest first. GetAuditLogs filters and sorts events_ on demand, while the
 * recent-login calls read the prepared lists from the front. mu_ guards the three stores:
 * exclusive to record, shared to query.
 */
#include "devbackend/lib/platform/audit_log_backend.h"

#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <mutex>

#include "devbackend/lib/directory/now.h"
#include "devbackend/lib/directory/paging.h"
#include "devbackend/lib/directory/text_match.h"
#include "devbackend/lib/errors.h"

namespace ubff::devbackend {
namespace {

namespace al = qix::svc::audit_log;

constexpr int32_t kParamsWrong = 30001;

grpc::Status OperIdRequired(const grpc::ServerContext& ctx) {
  return BackendError(ctx, al::ErrOperIdIsRequired, kParamsWrong, "oper id is required", "操作者ID不能为空",
                      grpc::StatusCode::INVALID_ARGUMENT);
}

grpc::Status NumInvalid(const grpc::ServerContext& ctx) {
  return BackendError(ctx, al::ErrWrongParams, kParamsWrong, "num must be positive", "数量必须大于0",
                      grpc::StatusCode::INVALID_ARGUMENT);
}

// The log type must match exactly; it has no value here that stands for any type. The id and list
// criteria restrict only when they are set.
bool Matches(const al::AuditLog& e, al::LogType type, const al::LogQueryFilter& f) {
  if (e.log_type() != type) return false;
  if (!f.oper_id().empty() && e.oper_id() != f.oper_id()) return false;
  if (!f.app_id().empty() && e.app_id() != f.app_id()) return false;
  if (!f.event().empty() && std::ranges::find(f.event(), e.event()) == f.event().end()) return false;
  // Exclusion is tested apart from inclusion, so an event named in both lists is dropped.
  if (std::ranges::find(f.event_not_in(), e.event()) != f.event_not_in().end()) return false;
  if (!f.results().empty() && std::ranges::find(f.results(), e.result()) == f.results().end()) return false;
  // Both ends of the time range are inclusive: an event exactly at the start or the end time
  // passes.
  if (f.has_start_time() && e.create_time() < f.start_time()) return false;
  if (f.has_end_time() && e.create_time() > f.end_time()) return false;
  return ContainsIgnoringCase(e.oper_name(), f.oper_name_fuzzily()) &&
         ContainsIgnoringCase(e.message(), f.message_fuzzily()) &&
         ContainsIgnoringCase(e.app_name(), f.app_name_fuzzily()) && ContainsIgnoringCase(e.ip(), f.ip_fuzzily()) &&
         ContainsIgnoringCase(e.device_info().device_name(), f.device_name_fuzzily()) &&
         ContainsIgnoringCase(e.device_info().dev_sn(), f.dev_sn_fuzzily());
}

// Inserts keeping the list newest first; among equal times the later arrival comes first.
template <class T, class TimeOf>
void InsertNewestFirst(std::vector<T>& list, T item, TimeOf time_of) {
  // Finds the first element that is not newer than the item. With times 30, 20, 10, a new 20 goes
  // before the old one, giving 30, 20 (new), 20, 10. If none qualifies, the item goes to the end,
  // so events that arrive late still land in order.
  auto pos = std::find_if(list.begin(), list.end(), [&](const T& x) { return time_of(x) <= time_of(item); });
  list.insert(pos, std::move(item));
}

}  // namespace

grpc::Status AuditLogBackend::CreateAuditLog(grpc::ServerContext* ctx, const al::CreateAuditLogRequest* req,
                                             google::protobuf::Empty*) {
  al::AuditLog event = req->audit_log();
  if (event.oper_id().empty()) return OperIdRequired(*ctx);
  if (event.event().empty()) {
    return BackendError(*ctx, al::ErrEventIsRequired, kParamsWrong, "event is required", "事件不能为空",
                        grpc::StatusCode::INVALID_ARGUMENT);
  }
  // The time must be settled before the derived lists below are filled, since they copy it.
  if (!event.has_create_time()) *event.mutable_create_time() = Now();
  const bool succeeded = event.result() == al::SucceedLog;

  std::unique_lock lock(mu_);
  if (succeeded && event.event() == kLoginEvent) {
    al::LoginInfo login;
    *login.mutable_login_time() = event.create_time();
    login.set_ip(event.ip());
    // Order is decided by whole seconds, so two logins within the same second rank by arrival,
    // whatever their fractions.
    InsertNewestFirst(logins_[event.oper_id()], std::move(login),
                      [](const al::LoginInfo& l) { return l.login_time().seconds(); });
  }
  // Any successful event that names an application counts as a use of it, not just a login.
  if (succeeded && !event.app_id().empty()) {
    InsertNewestFirst(app_uses_[event.oper_id()], AppUse{event.create_time().seconds(), event.app_id(), event.app_name()},
                      [](const AppUse& u) { return u.seconds; });
  }
  // The move comes last because the branches above still read the event.
  events_.push_back(std::move(event));
  return grpc::Status::OK;
}

grpc::Status AuditLogBackend::GetAuditLogs(grpc::ServerContext*, const al::GetAuditLogsRequest* req,
                                           al::GetAuditLogsResponse* resp) {
  std::vector<const al::AuditLog*> matches;
  {
    std::shared_lock lock(mu_);
    // Walking backwards puts later arrivals first, and the stable sort below keeps that order
    // among equal times; a plain sort would not.
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (Matches(*it, req->log_type(), req->filter())) matches.push_back(&*it);
    }
    // Newest first; among equal times the later arrival first.
    std::stable_sort(matches.begin(), matches.end(), [](const al::AuditLog* a, const al::AuditLog* b) {
      return a->create_time() > b->create_time();
    });
    // The matches point into events_, so the page must be copied while the lock is held. After
    // that just their number is used.
    for (const al::AuditLog* e : PageOf(matches, req->paging_config())) *resp->add_audit_logs() = *e;
  }
  resp->set_total(static_cast<int64_t>(matches.size()));
  return grpc::Status::OK;
}

grpc::Status AuditLogBackend::GetRecentLoginInfos(grpc::ServerContext* ctx, const al::GetRecentLoginInfosRequest* req,
                                                  al::GetRecentLoginInfosResponse* resp) {
  if (req->oper_id().empty()) return OperIdRequired(*ctx);
  // Refusing zero and negative numbers here also keeps the cast to size_t below from wrapping to a
  // huge count.
  if (req->num() <= 0) return NumInvalid(*ctx);
  std::shared_lock lock(mu_);
  auto it = logins_.find(req->oper_id());
  if (it == logins_.end()) return grpc::Status::OK;
  const size_t n = std::min(it->second.size(), static_cast<size_t>(req->num()));
  for (size_t i = 0; i < n; ++i) *resp->add_login_infos() = it->second[i];
  return grpc::Status::OK;
}

grpc::Status AuditLogBackend::BatchGetRecentLoginInfos(grpc::ServerContext*,
                                                       const al::BatchGetRecentLoginInfosRequest* req,
                                                       al::BatchGetRecentLoginInfosResponse* resp) {
  std::shared_lock lock(mu_);
  for (const auto& id : req->oper_ids()) {
    auto it = logins_.find(id);
    // front() is the latest login, and the list cannot be empty because it is created together
    // with its first entry. Operators without a login are left out of the reply.
    if (it != logins_.end()) (*resp->mutable_login_infos())[id] = it->second.front();
  }
  return grpc::Status::OK;
}

grpc::Status AuditLogBackend::BatchGetRecentLoginApps(grpc::ServerContext* ctx,
                                                      const al::BatchGetRecentLoginAppsRequest* req,
                                                      al::BatchGetRecentLoginAppsResponse* resp) {
  if (!req->has_start_time()) {
    return BackendError(*ctx, al::ErrStartTimeIsRequired, kParamsWrong, "start time is required",
                        "开始时间不能为空", grpc::StatusCode::INVALID_ARGUMENT);
  }
  if (req->num() <= 0) return NumInvalid(*ctx);
  // The fraction of the start time is dropped: a start of 100.9 seconds still admits a use at 100.
  const int64_t since = req->start_time().seconds();
  const auto num = static_cast<size_t>(req->num());
  std::shared_lock lock(mu_);
  for (const auto& id : req->oper_ids()) {
    auto it = app_uses_.find(id);
    if (it == app_uses_.end()) continue;
    // Each application once, at its latest use.
    al::LoginApps apps;
    for (const AppUse& use : it->second) {
      // The list is newest first, so the first use that is too old ends the scan. With num 2 and
      // uses A at 50, A at 40, B at 30, C at 20, the second A is skipped, B is added, and the scan
      // stops at C.
      if (use.seconds < since || static_cast<size_t>(apps.login_apps_size()) == num) break;
      const auto& seen = apps.login_apps();
      if (std::any_of(seen.begin(), seen.end(), [&](const al::LoginApp& a) { return a.app_id() == use.app_id; })) continue;
      auto* app = apps.add_login_apps();
      app->set_app_id(use.app_id);
      app->set_app_name(use.app_name);
    }
    // An operator without a use since the start time gets no entry, rather than an empty one.
    if (apps.login_apps_size() > 0) (*resp->mutable_login_apps())[id] = std::move(apps);
  }
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
