/*
 * Serves lookups, listing and batch creation over the organization tree in the shared state.
 * Readers hold state_.mutex shared while they copy organizations into the response. Batch creation
 * holds it exclusively across all its entries, so these readers see the tree before or after the
 * batch, not halfway through. Its failures go into the response entry by entry and not into the
 * call's status.
 */
#include "devbackend/lib/directory/organization_service.h"

#include <mutex>
#include <set>

#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/paging.h"
#include "devbackend/lib/errors.h"
#include "qix/svc/org/organization.grpc.pb.h"

namespace ubff::devbackend {
namespace {

namespace pb = qix::svc::org;

// Every condition that is set must hold, and an empty string sets none, so an empty pid does not
// select the roots. is_enabled has presence, which lets a filter ask for false and still differ
// from one that does not ask.
bool PassesFilter(const pb::Organization& org, const pb::OrganizationFilter& f) {
  return (f.id().empty() || org.id() == f.id()) &&
         (f.outer_id().empty() || org.extension().outer_id() == f.outer_id()) &&
         (f.name().empty() || org.name() == f.name()) && (f.code().empty() || org.code() == f.code()) &&
         (f.pid().empty() || org.pid() == f.pid()) &&
         (!f.has_is_enabled() || org.is_enabled() == f.is_enabled().value());
}

}  // namespace

grpc::Status OrganizationService::GetOrganizationById(grpc::ServerContext* ctx,
                                                      const pb::GetOrganizationByIdRequest* req,
                                                      pb::GetOrganizationByIdResponse* resp) {
  std::shared_lock lock(state_.mutex);
  const pb::Organization* org = state_.orgs.Find(req->id());
  if (org == nullptr) return ToStatus(*ctx, faults::OrganizationNotFound(req->id()));
  *resp->mutable_organization() = *org;
  return grpc::Status::OK;
}

grpc::Status OrganizationService::BatchGetOrganizationByOrganizationIds(
    grpc::ServerContext*, const pb::BatchGetOrganizationByOrganizationIdsRequest* req,
    pb::BatchGetOrganizationByOrganizationIdsResponse* resp) {
  std::shared_lock lock(state_.mutex);
  for (const auto& id : req->organization_ids()) {
    // Unknown ids are left out without an error. The map key is the text the caller sent.
    if (const pb::Organization* org = state_.orgs.Find(id)) (*resp->mutable_organizations())[id] = *org;
  }
  return grpc::Status::OK;
}

// Entry by entry: each failure is kept under the entry's name (or "#" and its index when the name
// is empty or repeated) and the others are created.
grpc::Status OrganizationService::BatchCreateOrganization(grpc::ServerContext* ctx,
                                                          const pb::BatchCreateOrganizationRequest* req,
                                                          pb::BatchCreateOrganizationResponse* resp) {
  std::unique_lock lock(state_.mutex);
  std::set<std::string> keys;
  for (int i = 0; i < req->organizations_size(); ++i) {
    const auto& entry = req->organizations(i);
    // The id is drawn before the checks, so a refused entry uses one up and leaves a gap. An entry
    // is also checked against those created before it: of two with the same name under one parent,
    // the second is refused.
    auto created = state_.orgs.Create(entry, state_.ids.Next());
    if (created) {
      *resp->add_organizations() = **created;
      continue;
    }
    std::string key = entry.name();
    // Only failed entries put their names in keys. If entries 0 and 3 both fail as "A", the first
    // is kept under "A" and the other under "#3"; with one shared key the second would overwrite
    // the first.
    if (key.empty() || !keys.insert(key).second) key = "#" + std::to_string(i);
    const Fault& fault = created.error();
    auto& message = (*resp->mutable_error_messages())[key];
    message.set_code(qix::common::BadRequest);
    message.set_sub_code(fault.sub_code);
    message.set_internal_error_code(fault.internal_error_code);
    message.set_message(fault.english);
    message.set_localized_message(WantsChinese(*ctx) ? fault.chinese : fault.english);
  }
  // Three entries with one failure give a total of 3 and a success count of 2.
  resp->set_total(req->organizations_size());
  resp->set_success(resp->organizations_size());
  return grpc::Status::OK;
}

grpc::Status OrganizationService::ListOrganizationByFilter(grpc::ServerContext*,
                                                           const pb::ListOrganizationByFilterRequest* req,
                                                           pb::ListOrganizationByFilterResponse* resp) {
  std::shared_lock lock(state_.mutex);
  std::vector<const pb::Organization*> matches;
  state_.orgs.ForEach([&](const pb::Organization& org) {
    if (PassesFilter(org, req->filter())) matches.push_back(&org);
  });
  resp->set_total(static_cast<int64_t>(matches.size()));
  for (const pb::Organization* org : PageOf(matches, req->paging_config())) *resp->add_organizations() = *org;
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
