/*
 * Changes and reads the links between users and groups, which the relation service holds by id
 * only. The two changes are single calls that report just success or failure. The two reads first
 * get one page of ids with a total, then fill in the details from elsewhere: full users for a
 * group, names and types for a user's groups. That order is fixed, since the second step works on
 * the ids from the first.
 */
#include "groups/membership.h"

#include <utility>

#include <google/protobuf/empty.pb.h>

#include "app/service_context.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"
#include "qix/svc/user/user_group_rel.pb.h"
#include "shared/operator_id.h"
#include "shared/user_convert.h"
#include "shared/user_enrichment.h"

namespace ubff::groups {
namespace {

namespace pb = qix::svc::user;
using pb::UserGroupRelationService;

}  // namespace

// The list of ids is passed on as received, duplicates included, and an empty list still makes the
// call.
Status AddUsersToGroup(const app::Ctx& ctx, const GroupUsersRequest& req) {
  pb::CreateGroupUsersRequest call;
  call.set_group_id(req.group_id);
  call.mutable_user_ids()->Assign(req.user_ids.begin(), req.user_ids.end());
  call.set_create_by(shared::OperatorIdOrEmpty(req.oper_id));
  auto resp = ctx.svc.UserGroupRelRpc->Call(ctx.call, &UserGroupRelationService::Stub::async::CreateGroupUsers, call);
  if (!resp) return Fail(resp.error());
  return {};
}

// Takes the same request as AddUsersToGroup, but here the operator is recorded as the one who
// deletes.
Status RemoveUsersFromGroup(const app::Ctx& ctx, const GroupUsersRequest& req) {
  pb::DeleteGroupUsersRequest call;
  call.set_group_id(req.group_id);
  call.mutable_user_ids()->Assign(req.user_ids.begin(), req.user_ids.end());
  call.set_delete_by(shared::OperatorIdOrEmpty(req.oper_id));
  auto resp = ctx.svc.UserGroupRelRpc->Call(ctx.call, &UserGroupRelationService::Stub::async::DeleteGroupUsers, call);
  if (!resp) return Fail(resp.error());
  return {};
}

Result<GetGroupUsersByConditionResponse> GetGroupUsersByCondition(const app::Ctx& ctx,
                                                                  const GetGroupUsersByConditionRequest& req) {
  // Paging is converted before anything is sent, so a refused page costs no call.
  auto paging = app::ToPagingConfig(req.paging);
  if (!paging) return Fail(paging.error());
  pb::GetGroupUsersByConditionRequest call;
  call.set_group_id(req.group_id);
  *call.mutable_filter() = users::UserQueryFilter2Pb(req.filter.value_or(users::UserQueryFilter{}));
  *call.mutable_paging_config() = std::move(*paging);
  // This reply carries only user ids and the total; the user records need the second call below.
  auto members = ctx.svc.UserGroupRelRpc->Call(ctx.call, &UserGroupRelationService::Stub::async::GetGroupUsersByCondition, call);
  if (!members) return Fail(members.error());
  // The ids are moved out of the first reply, so members must not be read for ids after this; its
  // total is a separate field and stays valid. An empty page still sends the second call, with no
  // ids.
  pb::BatchGetUsersRequest get;
  *get.mutable_ids() = std::move(*members->mutable_user_ids());
  auto found = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::BatchGetUsers, get);
  if (!found) return Fail(found.error());
  GetGroupUsersByConditionResponse out;
  out.total = members->total();
  // This is an upper bound. Results without a user are skipped, so 20 ids with one user not found
  // give 19 users, while the total stays as the relation service counted it.
  out.users.reserve(found->results_size());
  // The test also guards the dereference in the next line, which needs a converted user to be
  // there.
  for (const auto& r : found->results())
    if (r.has_user()) out.users.push_back(*users::PbUser2User(&r.user()));
  // Works in place on the finished list and so must come last. No result is checked here, so
  // missing login details do not turn the answer into an error.
  users::EnrichLoginInfos(ctx, out.users);
  return out;
}

Result<GetUserGroupsResponse> GetUserGroups(const app::Ctx& ctx, const GetUserGroupsRequest& req) {
  auto paging = app::ToPagingConfig(req.paging);
  if (!paging) return Fail(paging.error());
  pb::GetUserGroupsRequest call;
  call.set_user_id(req.user_id);
  *call.mutable_paging_config() = std::move(*paging);
  auto resp = ctx.svc.UserGroupRelRpc->Call(ctx.call, &UserGroupRelationService::Stub::async::GetUserGroups, call);
  if (!resp) return Fail(resp.error());
  GetUserGroupsResponse out;
  out.total = resp->total();
  out.relation_groups.reserve(resp->group_ids_size());
  // Only the id is set at this point, in the order of the reply; RelationGroups completes the
  // entries in place afterwards.
  for (const auto& id : resp->group_ids()) out.relation_groups.push_back(users::RelationGroup{.group_id = id});
  users::RelationGroups(ctx, out.relation_groups);
  return out;
}

}  // namespace ubff::groups
