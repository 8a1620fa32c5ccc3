// The backend work of an export of every user, done by a bare client: the directory listed 500
// users to a page, and for each user its organizations and their codes (two calls), up to
// IN_FLIGHT users at a time within a page. It is the yardstick for the export.
//
// usage: bench_bulk_listing BACKEND_ADDR IN_FLIGHT      prints "USERS SECONDS"
//        bench_bulk_listing --seed BACKEND_ADDR COUNT   (creates COUNT users bulk-user-N)
#include <grpcpp/create_channel.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "directory_calls.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"

namespace {

namespace user = qix::svc::user;
namespace org = qix::svc::org;

bool OrganizationCodes(user::UserOrganizationRelationService::Stub& rels, org::OrganizationService::Stub& orgs,
                       const std::string& user_id) {
  user::GetUserOrganizationsRequest get;
  get.set_user_id(user_id);
  user::GetUserOrganizationsResponse relations;
  if (!ubff::bench::Succeeded(rels.GetUserOrganizations(ubff::bench::CallContext().get(), get, &relations))) return false;
  org::BatchGetOrganizationByOrganizationIdsRequest batch;
  for (const auto& rel : relations.user_orgs()) batch.add_organization_ids(rel.organization_id());
  org::BatchGetOrganizationByOrganizationIdsResponse found;
  return ubff::bench::Succeeded(orgs.BatchGetOrganizationByOrganizationIds(ubff::bench::CallContext().get(), batch, &found));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--seed") == 0) {
    auto users = user::UserService::NewStub(grpc::CreateChannel(argv[2], grpc::InsecureChannelCredentials()));
    return ubff::bench::SeedUsers(*users, "bulk-user", std::atoi(argv[3])) ? 0 : 1;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BACKEND_ADDR IN_FLIGHT\n       %s --seed BACKEND_ADDR COUNT\n", argv[0], argv[0]);
    return 2;
  }
  auto channel = grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials());
  auto users = user::UserService::NewStub(channel);
  auto rels = user::UserOrganizationRelationService::NewStub(channel);
  auto orgs = org::OrganizationService::NewStub(channel);
  const int in_flight = std::max(1, std::atoi(argv[2]));

  const auto start = std::chrono::steady_clock::now();
  uint64_t listed = 0;
  std::atomic<bool> ok{true};
  for (uint64_t offset = 0;; offset += 500) {
    user::GetUsersByConditionRequest list;
    list.set_and_or(user::And);
    list.mutable_paging_config()->set_offset(offset);
    list.mutable_paging_config()->set_limit(500);
    user::GetUsersByConditionResponse page;
    if (!ubff::bench::Succeeded(users->GetUsersByCondition(ubff::bench::CallContext().get(), list, &page))) return 1;
    if (page.users().empty()) break;
    std::vector<std::thread> workers;
    for (int w = 0; w < in_flight; ++w)
      workers.emplace_back([&, w] {
        for (int i = w; i < page.users_size(); i += in_flight)
          if (!OrganizationCodes(*rels, *orgs, page.users(i).id())) ok = false;
      });
    for (auto& t : workers) t.join();
    if (!ok) return 1;
    listed += static_cast<uint64_t>(page.users_size());
    if (listed >= static_cast<uint64_t>(page.total())) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu %.3f\n", static_cast<unsigned long long>(listed), seconds);
  return 0;
}
