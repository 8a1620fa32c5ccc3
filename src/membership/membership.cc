/*
 * Turns requests about who belongs to which organization into calls of the relation service, and
 * its answers back into response records. Plain changes fill a protobuf message and send it
 * through Change, which reduces the outcome to success or the service's error. The two toggles
 * share Switch, which reads the present flag before writing its opposite. The listings take ids
 * and flags from the service, then hand the list to a users function before returning it.
 */
#include "membership/membership.h"

#include <google/protobuf/empty.pb.h>

#include "app/service_context.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"
#include "shared/operator_id.h"

namespace ubff::membership {
namespace {

namespace pb = qix::svc::user;
using Stub = class pb::UserOrganizationRelationService::Stub::async;

// One call of the relation service whose answer carries nothing.
template <class Req>
Status Change(const app::Ctx& ctx, rpc::Client<pb::UserOrganizationRelationService>::Method<Req, google::protobuf::Empty> method,
              const Req& req) {
  // The answer is an empty message, so only the error is worth passing on.
  auto r = ctx.svc.UserOrgRelRpc->Call(ctx.call, method, req);
  if (!r) return Fail(r.error());
  return {};
}

// A template because the add, remove and leader messages are separate generated types that have
// these setters in common. User ids are copied in the order given, duplicates included, and an
// empty list is sent as it is.
template <class Call>
void Members(Call& call, const AddUsersToOrganizationRequest& req) {
  call.set_organization_id(req.organization_id);
  call.mutable_user_ids()->Assign(req.user_ids.begin(), req.user_ids.end());
}

enum class Flag { Primary, Leader };

// Reads the user's flag for the organization (false when no member) and writes its opposite;
// the new state.
Result<bool> Switch(const app::Ctx& ctx, Flag flag, const SetOrUnsetUserPrimaryOrganizationRequest& req) {
  pb::GetUserOrganizationsRequest get;
  get.set_user_id(req.user_id);
  auto orgs = ctx.svc.UserOrgRelRpc->Call(ctx.call, &Stub::GetUserOrganizations, get);
  if (!orgs) return Fail(orgs.error());
  // Stays false when the organization is not in the user's list, so the toggle then asks for true
  // and leaves it to the service to accept or refuse the update.
  bool current = false;
  for (const auto& o : orgs->user_orgs()) {
    if (o.organization_id() != req.organization_id) continue;
    current = flag == Flag::Primary ? o.is_primary() : o.is_leader();
    break;
  }
  const bool next = !current;
  pb::UpdateUserOrganizationRequest update;
  update.set_user_id(req.user_id);
  update.set_organization_id(req.organization_id);
  // Only the sub-message of the chosen flag is created, so the update carries no value for the
  // other one. Setting both would overwrite a flag the caller did not ask to change.
  if (flag == Flag::Primary) update.mutable_update_primary()->set_is_primary(next);
  else update.mutable_update_leader()->set_is_leader(next);
  update.set_update_by(shared::OperatorIdOrEmpty(req.oper_id));
  // The new state is returned only after the service has accepted it; a failed update gives the
  // error instead.
  if (auto r = Change(ctx, &Stub::UpdateUserOrganization, update); !r) return Fail(r.error());
  return next;
}

}  // namespace

Status AddUsersToOrganization(const app::Ctx& ctx, const AddUsersToOrganizationRequest& req) {
  pb::AddOrganizationUsersRequest call;
  Members(call, req);
  call.set_update_by(shared::OperatorIdOrEmpty(req.oper_id));
  return Change(ctx, &Stub::AddOrganizationUsers, call);
}

Status RemoveUsersFromOrganization(const app::Ctx& ctx, const RemoveUsersFromOrganizationRequest& req) {
  pb::DeleteOrganizationUsersRequest call;
  Members(call, req);
  call.set_delete_by(shared::OperatorIdOrEmpty(req.oper_id));
  return Change(ctx, &Stub::DeleteOrganizationUsers, call);
}

Status ChangeOrganizationLeaders(const app::Ctx& ctx, const ChangeOrganizationLeadersRequest& req) {
  pb::ChangeOrganizationLeadersRequest call;
  Members(call, req);
  call.set_update_by(shared::OperatorIdOrEmpty(req.oper_id));
  return Change(ctx, &Stub::ChangeOrganizationLeaders, call);
}

Status ChangeUserOrganizations(const app::Ctx& ctx, const ChangeUserOrganizationsRequest& req) {
  pb::ChangeUserOrganizationsRequest call;
  call.set_user_id(req.user_id);
  // Each relation carries its own two flags, and the whole list travels in one call rather than
  // one call per organization.
  for (const auto& o : req.relation_organizations) {
    auto* uo = call.add_user_orgs();
    uo->set_organization_id(o.organization_id);
    uo->set_is_primary(o.is_primary);
    uo->set_is_leader(o.is_leader);
  }
  call.set_update_by(shared::OperatorIdOrEmpty(req.oper_id));
  return Change(ctx, &Stub::ChangeUserOrganizations, call);
}

Status MoveOrganizationUsers(const app::Ctx& ctx, const MoveOrganizationUsersRequest& req) {
  pb::MoveOrganizationUsersRequest call;
  // One source and two independent lists: two users and three target organizations are sent as two
  // and three ids, not as six pairs.
  call.set_old_org_id(req.old_org_id);
  call.mutable_user_ids()->Assign(req.user_ids.begin(), req.user_ids.end());
  call.mutable_new_org_ids()->Assign(req.new_org_ids.begin(), req.new_org_ids.end());
  call.set_update_by(shared::OperatorIdOrEmpty(req.oper_id));
  return Change(ctx, &Stub::MoveOrganizationUsers, call);
}

Result<GetUserOrganizationsResponse> GetUserOrganizations(const app::Ctx& ctx, const GetUserOrganizationsRequest& req) {
  pb::GetUserOrganizationsRequest call;
  call.set_user_id(req.user_id);
  auto orgs = ctx.svc.UserOrgRelRpc->Call(ctx.call, &Stub::GetUserOrganizations, call);
  if (!orgs) return Fail(orgs.error());
  GetUserOrganizationsResponse resp;
  // The second field starts empty because the relation answer is used here for the id and the two
  // flags alone.
  for (const auto& o : orgs->user_orgs())
    resp.relation_organizations.push_back({o.organization_id(), std::nullopt, o.is_primary(), o.is_leader()});
  users::RelationOrganizations(ctx, resp.relation_organizations);
  return resp;
}

Result<GetOrganizationUsersResponse> GetOrganizationUsers(const app::Ctx& ctx, const GetOrganizationUsersRequest& req) {
  // Paging is converted first, so a request whose paging is refused never reaches the service.
  auto paging = app::ToPagingConfig(req.paging);
  if (!paging) return Fail(paging.error());
  pb::GetOrganizationUsersRequest call;
  call.set_organization_id(req.organization_id);
  call.set_direct(req.direct);
  *call.mutable_paging_config() = *paging;
  auto members = ctx.svc.UserOrgRelRpc->Call(ctx.call, &Stub::GetOrganizationUsers, call);
  if (!members) return Fail(members.error());
  GetOrganizationUsersResponse resp;
  // The total is the service's own figure, not the number of users in this answer, which may be
  // just one page.
  resp.total = members->total();
  for (const auto& m : members->org_users()) {
    // Only the id is set at this point; the other user fields keep their defaults until the list
    // is handed on below.
    users::User user;
    user.id = m.user_id();
    resp.relation_users.push_back({std::move(user), m.is_primary(), m.is_leader()});
  }
  users::RelationUsers(ctx, resp.relation_users);
  return resp;
}

Result<SetOrUnsetUserPrimaryOrganizationResponse> SetOrUnsetUserPrimaryOrganization(
    const app::Ctx& ctx, const SetOrUnsetUserPrimaryOrganizationRequest& req) {
  auto primary = Switch(ctx, Flag::Primary, req);
  if (!primary) return Fail(primary.error());
  ctx.log.Infof("SetOrUnsetUserPrimaryOrganization, user {} primary: {}", req.user_id, *primary);
  // Answers with the state after the toggle: a user whose flag was true gets false back.
  return SetOrUnsetUserPrimaryOrganizationResponse{*primary};
}

Result<SetOrUnsetOrganizationLeaderResponse> SetOrUnsetOrganizationLeader(const app::Ctx& ctx,
                                                                         const SetOrUnsetOrganizationLeaderRequest& req) {
  // Switch is declared with the primary request type, so the leader request must remain the same
  // type or convertible to it.
  auto leader = Switch(ctx, Flag::Leader, req);
  if (!leader) return Fail(leader.error());
  ctx.log.Infof("SetOrUnsetOrganizationLeader, user {} leader: {}", req.user_id, *leader);
  return SetOrUnsetOrganizationLeaderResponse{*leader};
}

}  // namespace ubff::membership
