#include "users/application_access.h"

#include <cstdint>
#include <deque>

#include "app/service_context.h"
#include "qix/svc/application/application.grpc.pb.h"

namespace ubff::users {

namespace pb = qix::svc::application;

namespace {

constexpr uint64_t kPageSize = 200;
// Pages asked at once: enough to hide the latency of a large list without letting one
// application's size decide the load on the backend.
constexpr std::size_t kPagesInFlight = 8;

rpc::PendingCall<pb::GetApplicationAuthListResponse> StartPage(const app::Ctx& ctx, const std::string& app_id,
                                                               uint64_t offset, uint64_t limit) {
  pb::GetApplicationAuthListRequest req;
  req.set_app_id(app_id);
  req.mutable_filter()->add_entity_type(pb::User);
  req.mutable_paging_config()->set_offset(offset);
  req.mutable_paging_config()->set_limit(limit);
  return ctx.svc.ApplicationRpc->Start(ctx.call, &pb::ApplicationService::Stub::async::GetApplicationAuthList, req);
}

}  // namespace

Result<std::vector<std::string>> GetAllApplicationAuthedUserIds(const app::Ctx& ctx, const std::string& app_id) {
  auto probe = StartPage(ctx, app_id, 0, 1).Await(ctx.fiber());
  if (!probe) return Fail(probe.error());
  // An exact multiple of the page size asks one empty page more; no entries still ask one page.
  const uint64_t pages = probe->total() / kPageSize + 1;

  std::deque<rpc::PendingCall<pb::GetApplicationAuthListResponse>> window;
  uint64_t next = 0;
  auto start_next = [&] {
    window.push_back(StartPage(ctx, app_id, next * kPageSize, kPageSize));
    ++next;
  };
  while (next < pages && window.size() < kPagesInFlight) start_next();

  std::vector<std::string> ids;
  std::optional<Error> failed;
  // Pages are awaited in order, so the ids come in page order; after a failure the calls still
  // running are awaited too, so that none outlives this call.
  while (!window.empty()) {
    auto page = window.front().Await(ctx.fiber());
    window.pop_front();
    if (failed) continue;
    if (!page) {
      failed = page.error();
      continue;
    }
    for (const auto& entry : page->access_list()) ids.push_back(entry.entity_id());
    if (next < pages) start_next();
  }
  if (failed) return Fail(std::move(*failed));
  return ids;
}

}  // namespace ubff::users
