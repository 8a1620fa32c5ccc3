// The backend work of one get-users-by-condition page with its login enrichment, done by a bare
// client in a loop: the user listing, then the last logins and the recent applications of the
// page's users. It is the yardstick for the listing route.
//
// usage: bench_users_listing_loop BACKEND_ADDR PAGE_SIZE THREADS SECONDS
//        bench_users_listing_loop --seed BACKEND_ADDR COUNT   (creates COUNT users bench-user-N)
#include <grpcpp/create_channel.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "backend_loop.h"
#include "directory_calls.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"

namespace {

namespace user = qix::svc::user;

int Seed(const std::shared_ptr<grpc::Channel>& channel, int count) {
  auto users = user::UserService::NewStub(channel);
  return ubff::bench::SeedUsers(*users, "bench-user", count) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--seed") == 0)
    return Seed(grpc::CreateChannel(argv[2], grpc::InsecureChannelCredentials()), std::atoi(argv[3]));
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s BACKEND_ADDR PAGE_SIZE THREADS SECONDS\n       %s --seed BACKEND_ADDR COUNT\n", argv[0], argv[0]);
    return 2;
  }
  auto channel = grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials());
  auto users = user::UserService::NewStub(channel);
  auto logs = qix::svc::audit_log::AuditLogService::NewStub(channel);
  const int page = std::atoi(argv[2]);
  const int threads = std::atoi(argv[3]);
  const auto duration = std::chrono::seconds(std::atoi(argv[4]));

  ubff::bench::RunBackendLoop(threads, duration, [&] {
    user::GetUsersByConditionRequest list;
    list.mutable_filter();
    list.set_and_or(user::And);
    list.mutable_paging_config()->set_limit(static_cast<uint64_t>(page));
    user::GetUsersByConditionResponse listed;
    if (!users->GetUsersByCondition(ubff::bench::CallContext().get(), list, &listed).ok()) return false;
    std::vector<std::string> ids;
    for (const auto& u : listed.users()) ids.push_back(u.id());
    return ubff::bench::LoginEnrichmentCalls(*logs, ids);
  });
  return 0;
}
