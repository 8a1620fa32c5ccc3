// OrganizationService: the organization tree (ids assigned, names unique among siblings, codes
// unique, `organization_path` from the root down to the organization itself, `level` 1 for a root).
#pragma once

#include "devbackend/lib/directory/directory_state.h"
#include "qix/svc/org/organization.grpc.pb.h"

namespace ubff::devbackend {

// Holds no data of its own: the tree and the id counter are in the DirectoryState. gRPC may run
// these methods on several threads at once, so each takes that state's mutex before it touches
// them.
class OrganizationService final : public qix::svc::org::OrganizationService::Service {
 public:
  explicit OrganizationService(DirectoryState& state) : state_(state) {}

  grpc::Status GetOrganizationById(grpc::ServerContext* ctx, const qix::svc::org::GetOrganizationByIdRequest* req,
                                   qix::svc::org::GetOrganizationByIdResponse* resp) override;
  grpc::Status BatchGetOrganizationByOrganizationIds(
      grpc::ServerContext* ctx, const qix::svc::org::BatchGetOrganizationByOrganizationIdsRequest* req,
      qix::svc::org::BatchGetOrganizationByOrganizationIdsResponse* resp) override;
  // The only method here that changes the tree, so it takes the mutex exclusively while the other
  // three share it.
  grpc::Status BatchCreateOrganization(grpc::ServerContext* ctx,
                                       const qix::svc::org::BatchCreateOrganizationRequest* req,
                                       qix::svc::org::BatchCreateOrganizationResponse* resp) override;
  grpc::Status ListOrganizationByFilter(grpc::ServerContext* ctx,
                                        const qix::svc::org::ListOrganizationByFilterRequest* req,
                                        qix::svc::org::ListOrganizationByFilterResponse* resp) override;

 private:
  // Borrowed, not owned: the state must outlive the service.
  DirectoryState& state_;
};

}  // namespace ubff::devbackend
