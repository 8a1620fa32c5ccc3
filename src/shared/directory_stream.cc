/*
 * Four readers share two loops that run inside a StartProducer coroutine: ListAll pages by offset
 * until the end of the listing, ForEachChunk cuts a given id list into pieces. Each public
 * function supplies only the backend call and the step that moves the records out of the answer
 * into a result. The loops make the next call only after the previous result has been sent, so the
 * consumer sets the pace. A failed call becomes a last result with `err` set, and a refused send
 * ends the loop without another call.
 */
#include "shared/directory_stream.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <utility>

#include "app/service_context.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "shared/producer.h"

namespace ubff::users {

namespace upb = qix::svc::user;
namespace opb = qix::svc::org;

namespace {

// Serves both as the limit in each request and as the step of the offset; were the two to differ,
// pages would overlap or leave gaps.
constexpr uint64_t kPageSize = 500;
constexpr std::size_t kChunkSize = 50;

// These overloads let ListAll measure a page of either result type, whose record lists have
// different names.
std::size_t Count(const ListUserResult& r) { return r.users.size(); }
std::size_t Count(const ListOrgResult& r) { return r.orgs.size(); }

// A result with no records and `err` set, the form in which both loops report a failed call.
template <class R>
R Failed(Error err) {
  R r;
  r.err = std::move(err);
  return r;
}

// Pages of `kPageSize` from offset 0 on, until the running count reaches the service's total or a
// page comes back empty (a service whose pages run dry before its total must not be asked for
// ever).
template <class R, class Resp>
void ListAll(const app::Ctx& ctx, rt::Sender<R>& out, const std::function<Result<Resp>(uint64_t offset)>& fetch,
             const std::function<R(Resp&)>& page_of) {
  int64_t count = 0;
  // With a total of 1200 the offsets are 0, 500 and 1000; the third page brings the count to 1200
  // and no fourth call is made.
  for (uint64_t offset = 0;; offset += kPageSize) {
    Result<Resp> page = fetch(offset);
    if (!page) {
      (void)out.Send(ctx.fiber(), Failed<R>(std::move(page.error())));
      return;
    }
    // Read anew from each page, so a total that changes during the listing moves the end with it.
    const int64_t total = page->total();
    R result = page_of(*page);
    // Measured before the send, which moves the result away.
    const std::size_t size = Count(result);
    count += static_cast<int64_t>(size);
    // The page is sent before the end is tested, so an empty directory still yields one empty
    // result before the queue closes.
    if (!out.Send(ctx.fiber(), std::move(result))) return;
    if (size == 0 || count >= total) return;
  }
}

// The ids in chunks of `kChunkSize`, in order, one call each.
template <class R>
void ForEachChunk(const app::Ctx& ctx, rt::Sender<R>& out, const std::vector<std::string>& ids,
                  const std::function<Result<R>(const std::vector<std::string>& chunk)>& fetch) {
  // 120 ids make calls of 50, 50 and 20. An empty list makes no call and sends no result: the
  // consumer just sees the queue close.
  for (std::size_t from = 0; from < ids.size(); from += kChunkSize) {
    const std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                         ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), from + kChunkSize)));
    Result<R> result = fetch(chunk);
    if (!result) {
      (void)out.Send(ctx.fiber(), Failed<R>(std::move(result.error())));
      return;
    }
    if (!out.Send(ctx.fiber(), std::move(*result))) return;
  }
}

}  // namespace

rt::Receiver<ListUserResult> AsyncListAllUsers(const app::Ctx& ctx) {
  return StartProducer<ListUserResult>(ctx, "AsyncListAllUsers", [](const app::Ctx& c, auto& out) {
    // The fetch lambda may hold `c` by reference because ListAll runs to its end inside this body,
    // while the producer's context is alive.
    ListAll<ListUserResult, upb::GetUsersByConditionResponse>(
        c, out,
        [&c](uint64_t offset) {
          upb::GetUsersByConditionRequest req;
          req.set_and_or(upb::And);
          req.mutable_paging_config()->set_offset(offset);
          req.mutable_paging_config()->set_limit(kPageSize);
          return c.svc.UserRpc->Call(c.call, &upb::UserService::Stub::async::GetUsersByCondition, req);
        },
        [](upb::GetUsersByConditionResponse& page) {
          auto& users = *page.mutable_users();
          // Moves the messages out instead of copying up to 500 of them; the page's user list must
          // not be read afterwards. The trailing {} leaves `err` unset.
          return ListUserResult{{std::make_move_iterator(users.begin()), std::make_move_iterator(users.end())}, {}};
        });
  });
}

rt::Receiver<ListUserResult> AsyncBatchGetUsers(const app::Ctx& ctx, std::vector<std::string> ids) {
  // The closure owns the ids, since this function returns before the producer has finished with
  // them.
  return StartProducer<ListUserResult>(ctx, "AsyncBatchGetUsers", [ids = std::move(ids)](const app::Ctx& c, auto& out) {
    // The return type is spelled out because the lambda returns both Fail(...) and a
    // ListUserResult, from which no single type could be deduced.
    ForEachChunk<ListUserResult>(c, out, ids, [&c](const std::vector<std::string>& chunk) -> Result<ListUserResult> {
      upb::BatchGetUsersRequest req;
      req.mutable_ids()->Assign(chunk.begin(), chunk.end());
      auto resp = c.svc.UserRpc->Call(c.call, &upb::UserService::Stub::async::BatchGetUsers, req);
      if (!resp) return Fail(resp.error());
      ListUserResult result;
      // A result can hold fewer users than the chunk had ids, and a chunk in which no id could be
      // read still sends an empty result.
      for (auto& r : *resp->mutable_results()) {
        if (r.has_user()) result.users.push_back(std::move(*r.mutable_user()));  // an id that could not be read
      }
      return result;
    });
  });
}

rt::Receiver<ListOrgResult> AsyncListAllOrganizations(const app::Ctx& ctx) {
  return StartProducer<ListOrgResult>(ctx, "AsyncListAllOrganizations", [](const app::Ctx& c, auto& out) {
    // Same loop as for users; the offset and limit are the only fields set in the request.
    ListAll<ListOrgResult, opb::ListOrganizationByFilterResponse>(
        c, out,
        [&c](uint64_t offset) {
          opb::ListOrganizationByFilterRequest req;
          req.mutable_paging_config()->set_offset(offset);
          req.mutable_paging_config()->set_limit(kPageSize);
          return c.svc.OrganizationRpc->Call(c.call, &opb::OrganizationService::Stub::async::ListOrganizationByFilter, req);
        },
        [](opb::ListOrganizationByFilterResponse& page) {
          auto& orgs = *page.mutable_organizations();
          return ListOrgResult{{std::make_move_iterator(orgs.begin()), std::make_move_iterator(orgs.end())}, {}};
        });
  });
}

rt::Receiver<ListOrgResult> AsyncBatchGetOrgs(const app::Ctx& ctx, std::vector<std::string> ids) {
  return StartProducer<ListOrgResult>(ctx, "AsyncBatchGetOrgs", [ids = std::move(ids)](const app::Ctx& c, auto& out) {
    ForEachChunk<ListOrgResult>(c, out, ids, [&c](const std::vector<std::string>& chunk) -> Result<ListOrgResult> {
      opb::BatchGetOrganizationByOrganizationIdsRequest req;
      req.mutable_organization_ids()->Assign(chunk.begin(), chunk.end());
      auto resp = c.svc.OrganizationRpc->Call(
          c.call, &opb::OrganizationService::Stub::async::BatchGetOrganizationByOrganizationIds, req);
      if (!resp) return Fail(resp.error());
      ListOrgResult result;
      // The answer is a map keyed by id, which is why the order of `ids` is lost. Only the values
      // are kept, and an id without an entry adds nothing to the result.
      for (auto& [id, org] : *resp->mutable_organizations()) result.orgs.push_back(std::move(org));
      return result;
    });
  });
}

}  // namespace ubff::users
