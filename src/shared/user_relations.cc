/*
 * Completes membership records with data from the organization, user and group services.
 * Organization names take two steps: one call yields the ids, and BatchGetOrganizations turns them
 * into organizations. The functions that take a list change it in place and swallow failures,
 * while GetOrganizationNamePath and GetUserRelationOrgs return them. Members are read in one
 * batch, but each one found then costs an audit-log call of its own.
 */
#include "shared/user_relations.h"

#include "app/service_context.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"
#include "shared/user_convert.h"
#include "shared/user_enrichment.h"
#include "shared/user_lookup.h"

namespace ubff::users {

namespace {

namespace org = qix::svc::org;
namespace user = qix::svc::user;

// The result is keyed by id and has no usable order; a caller that needs one must walk its own
// list of ids.
Result<google::protobuf::Map<std::string, org::Organization>> BatchGetOrganizations(
    const app::Ctx& ctx, const google::protobuf::RepeatedPtrField<std::string>& ids) {
  org::BatchGetOrganizationByOrganizationIdsRequest req;
  *req.mutable_organization_ids() = ids;
  auto resp = ctx.svc.OrganizationRpc->Call(ctx.call, &org::OrganizationService::Stub::async::BatchGetOrganizationByOrganizationIds, req);
  if (!resp) return Fail(resp.error());
  return std::move(*resp->mutable_organizations());
}

}  // namespace

Result<std::vector<std::string>> GetOrganizationNamePath(const app::Ctx& ctx, const std::string& organization_id) {
  org::GetOrganizationByIdRequest get;
  get.set_id(organization_id);
  auto found = ctx.svc.OrganizationRpc->Call(ctx.call, &org::OrganizationService::Stub::async::GetOrganizationById, get);
  if (!found) return Fail(found.error());
  // This refers into the answer held by `found`, which must therefore live until the loop below is
  // done.
  const auto& path = found->organization().organization_path();
  auto orgs = BatchGetOrganizations(ctx, path);
  if (!orgs) return Fail(orgs.error());
  std::vector<std::string> names;
  names.reserve(path.size());
  // Walking the path, not the map, keeps the names in path order. An id the batch did not return
  // is skipped, so a path of r, s, t without s gives two names and no gap.
  for (const auto& id : path) {
    auto it = orgs->find(id);
    if (it != orgs->end()) names.push_back(it->second.name());
  }
  return names;
}

void RelationOrganizations(const app::Ctx& ctx, std::vector<RelationOrganization>& items) {
  for (auto& item : items) {
    auto path = GetOrganizationNamePath(ctx, item.organization_id);
    // An empty path is treated like a failed one: the field stays null and does not become an
    // empty list.
    if (path && !path->empty()) item.organization_name_path = std::move(*path);
  }
}

void RelationUsers(const app::Ctx& ctx, std::vector<RelationUser>& items) {
  if (items.empty()) return;
  std::vector<std::string> ids;
  for (const auto& item : items)
    if (item.user && !item.user->id.empty()) ids.push_back(item.user->id);
  auto found = BatchGetUsers(ctx, ids);
  if (!found) {
    items.clear();
    return;
  }
  for (auto& item : items) {
    if (!item.user) continue;
    auto it = found->find(item.user->id);
    if (it == found->end()) continue;
    // The whole user is replaced, so enrichment has to come afterwards or its login_info would be
    // lost. is_primary and is_leader belong to the item and survive.
    item.user = PbUser2User(&it->second);
    EnrichLoginInfo(ctx, *item.user);
  }
}

void RelationGroups(const app::Ctx& ctx, std::vector<RelationGroup>& items) {
  for (auto& item : items) {
    user::GetGroupRequest get;
    get.set_id(item.group_id);
    auto group = ctx.svc.GroupRpc->Call(ctx.call, &user::GroupService::Stub::async::GetGroup, get);
    // One failed group does not stop the loop; each item has its own call.
    if (!group) continue;
    item.group_name = group->group().display_name();
    item.group_type = group->group().group_type();
  }
}

Result<UserOrgs> GetUserRelationOrgs(const app::Ctx& ctx, const std::string& user_id) {
  user::GetUserOrganizationsRequest get;
  get.set_user_id(user_id);
  auto relations = ctx.svc.UserOrgRelRpc->Call(
      ctx.call, &user::UserOrganizationRelationService::Stub::async::GetUserOrganizations, get);
  if (!relations) return Fail(relations.error());
  google::protobuf::RepeatedPtrField<std::string> ids;
  for (const auto& rel : relations->user_orgs()) ids.Add(std::string(rel.organization_id()));
  auto orgs = BatchGetOrganizations(ctx, ids);
  if (!orgs) return Fail(orgs.error());
  UserOrgs out;
  // Both lists grow in the same pass, so index i means the same organization in each. The order is
  // the map's, not that of the relations, and an organization missing from the answer appears in
  // neither list.
  for (const auto& [id, o] : *orgs) {
    out.codes.push_back(o.code());
    out.names.push_back(o.name());
  }
  return out;
}

}  // namespace ubff::users
