/*
 * Answers read-only user queries by building a protobuf request, calling the user service and
 * converting the reply into the response types. The single-user queries differ only in which
 * identity they set and share GetUser, while the two paged queries share ConditionRequest. Full
 * user records are also given login information after conversion; the simple records are not. A
 * failed service call ends the query with that call's error.
 */
#include "users/queries.h"

#include <utility>

#include <fmt/ranges.h>

#include "app/service_context.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "shared/operator_id.h"
#include "shared/user_convert.h"
#include "shared/user_enrichment.h"
#include "users/application_access.h"

namespace ubff::users {
namespace {

namespace pb = qix::svc::user;
using pb::UserService;

// One user by the identity member `req` has set, with its last login.
Result<GetUserResponse> GetUser(const app::Ctx& ctx, const pb::GetUserRequest& req) {
  auto resp = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::GetUser, req);
  if (!resp) return Fail(resp.error());
  GetUserResponse out;
  // A successful reply without a user gives a success with an empty response, not an error.
  if (!resp->has_user()) return out;
  out.user = PbUser2User(&resp->user());
  EnrichLoginInfo(ctx, *out.user);
  return out;
}

// Takes both parts by value so that callers can move them in. The conditions are joined with And:
// a user must meet all that are set.
pb::GetUsersByConditionRequest ConditionRequest(pb::UserQueryFilter filter, qix::common::PagingConfig paging) {
  pb::GetUsersByConditionRequest req;
  *req.mutable_filter() = std::move(filter);
  req.set_and_or(pb::And);
  *req.mutable_paging_config() = std::move(paging);
  return req;
}

}  // namespace

Result<GetUserResponse> GetUserById(const app::Ctx& ctx, const GetUserByIdRequest& req) {
  pb::GetUserRequest get;
  get.set_id(req.id);
  return GetUser(ctx, get);
}

Result<GetUserResponse> GetUserByName(const app::Ctx& ctx, const GetUserByNameRequest& req) {
  pb::GetUserRequest get;
  get.set_name(req.name);
  return GetUser(ctx, get);
}

Result<GetUserResponse> GetUserByEmail(const app::Ctx& ctx, const GetUserByEmailRequest& req) {
  pb::GetUserRequest get;
  get.set_email(req.email);
  return GetUser(ctx, get);
}

Result<GetUserResponse> GetUserByPhone(const app::Ctx& ctx, const GetUserByPhoneRequest& req) {
  pb::GetUserRequest get;
  get.set_phone(req.phone);
  return GetUser(ctx, get);
}

Result<GetUserResponse> GetUserByUnknownIdentity(const app::Ctx& ctx, const GetUserByUnknownIdentityRequest& req) {
  pb::GetUserRequest get;
  get.set_unknown(req.unknown);
  return GetUser(ctx, get);
}

Result<BatchGetUsersResponse> BatchGetUsers(const app::Ctx& ctx, const BatchGetUsersRequest& req) {
  pb::BatchGetUsersRequest get;
  get.mutable_ids()->Assign(req.ids.begin(), req.ids.end());
  auto resp = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::BatchGetUsers, get);
  if (!resp) return Fail(resp.error());
  BatchGetUsersResponse out;
  out.results.reserve(resp->results_size());
  for (const auto& r : resp->results()) {
    // An entry is added for each result, with or without a user, so the service's order and count
    // are kept and one failed id does not fail the batch.
    BatchResult& result = out.results.emplace_back();
    if (r.has_user()) {
      result.user = PbUser2User(&r.user());
      EnrichLoginInfo(ctx, *result.user);
    }
    if (r.has_error()) result.error = app::ErrorDetail{r.error().code(), r.error().detail(), r.error().friendly_message()};
  }
  return out;
}

Result<GetUsersByConditionResponse> GetUsersByCondition(const app::Ctx& ctx, const GetUsersByConditionRequest& req) {
  const UserQueryFilter filter = req.filter.value_or(UserQueryFilter{});
  // Creators are recorded as decimal ids only: another creator has made nobody.
  if (!filter.create_by.empty() && !shared::IsBase10Int64(filter.create_by)) return GetUsersByConditionResponse{};
  // Checked before the call, so bad paging is answered without asking the service.
  auto paging = app::ToPagingConfig(req.paging);
  if (!paging) return Fail(paging.error());
  pb::UserQueryFilter pb_filter = UserQueryFilter2Pb(filter);
  // Set apart from the shared conversion, because the other filtered query must not apply the
  // creator.
  pb_filter.set_create_by(filter.create_by);
  auto resp = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::GetUsersByCondition,
                                    ConditionRequest(std::move(pb_filter), std::move(*paging)));
  if (!resp) return Fail(resp.error());
  GetUsersByConditionResponse out;
  out.total = resp->total();
  out.users.reserve(resp->users_size());
  for (const auto& u : resp->users()) out.users.push_back(*PbUser2User(&u));
  EnrichLoginInfos(ctx, out.users);
  return out;
}

Result<GetUsersWithoutApplicationAuthResponse> GetUsersWithoutApplicationAuth(const app::Ctx& ctx,
                                                                              const GetUsersWithoutApplicationAuthRequest& req) {
  const UserQueryFilter filter = req.filter.value_or(UserQueryFilter{});
  // The whole list is needed, not one page: an id left out of it could appear in the answer as a
  // user without access.
  auto authed = GetAllApplicationAuthedUserIds(ctx, req.app_id);
  if (!authed) return Fail(authed.error());
  ctx.log.Infof("GetUsersWithoutApplicationAuth got app: {} authed users: [{}]", req.app_id, fmt::join(*authed, " "));
  auto paging = app::ToPagingConfig(req.paging);
  if (!paging) return Fail(paging.error());
  pb::UserQueryFilter pb_filter = UserQueryFilter2Pb(filter);
  // The exclusion goes into the query instead of being applied to the reply, so pages are not
  // thinned out afterwards and the total leaves these users out. Of 10 matching users with 3 in
  // this list, the total is 7.
  pb_filter.mutable_exclude_ids()->Assign(authed->begin(), authed->end());
  auto resp = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::GetUsersByCondition,
                                    ConditionRequest(std::move(pb_filter), std::move(*paging)));
  if (!resp) return Fail(resp.error());
  GetUsersWithoutApplicationAuthResponse out;
  out.total = resp->total();
  // The optional stays empty when the page has no users; emplace() must come before reserve()
  // because there is no vector until then.
  if (resp->users_size() > 0) {
    out.users.emplace();
    out.users->reserve(resp->users_size());
    for (const auto& u : resp->users()) out.users->push_back(*PbUser2SimpleUser(&u));
  }
  return out;
}

}  // namespace ubff::users
