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
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"

namespace {

namespace audit = qix::svc::audit_log;
namespace user = qix::svc::user;

std::unique_ptr<grpc::ClientContext> Context() {
  auto cc = std::make_unique<grpc::ClientContext>();
  cc->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  return cc;
}

int Seed(const std::shared_ptr<grpc::Channel>& channel, int count) {
  auto users = user::UserService::NewStub(channel);
  for (int first = 0; first < count; first += 50) {
    user::BatchCreateUsersRequest req;
    for (int i = first; i < std::min(count, first + 50); ++i) {
      auto* u = req.add_users();
      u->set_name("bench-user-" + std::to_string(i));
      u->set_password("Bench-pass-1");
      u->set_display_name("Bench User " + std::to_string(i));
      u->set_email("bench" + std::to_string(i) + "@example.com");
    }
    user::BatchCreateUsersResponse resp;
    auto status = users->BatchCreateUsers(Context().get(), req, &resp);
    if (!status.ok()) {
      std::fprintf(stderr, "seed: %s\n", status.error_message().c_str());
      return 1;
    }
  }
  return 0;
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
  auto logs = audit::AuditLogService::NewStub(channel);
  const int page = std::atoi(argv[2]);
  const int threads = std::atoi(argv[3]);
  const auto duration = std::chrono::seconds(std::atoi(argv[4]));

  ubff::bench::RunBackendLoop(threads, duration, [&] {
    user::GetUsersByConditionRequest list;
    list.mutable_filter();
    list.set_and_or(user::And);
    list.mutable_paging_config()->set_limit(static_cast<uint64_t>(page));
    user::GetUsersByConditionResponse listed;
    if (!users->GetUsersByCondition(Context().get(), list, &listed).ok()) return false;
    audit::BatchGetRecentLoginInfosRequest last;
    audit::BatchGetRecentLoginAppsRequest apps;
    for (const auto& u : listed.users()) {
      last.add_oper_ids(u.id());
      apps.add_oper_ids(u.id());
    }
    audit::BatchGetRecentLoginInfosResponse last_resp;
    if (!logs->BatchGetRecentLoginInfos(Context().get(), last, &last_resp).ok()) return false;
    apps.mutable_start_time()->set_seconds(std::time(nullptr) - 3 * 86400);
    apps.set_num(5);
    audit::BatchGetRecentLoginAppsResponse apps_resp;
    return logs->BatchGetRecentLoginApps(Context().get(), apps, &apps_resp).ok();
  });
  return 0;
}
