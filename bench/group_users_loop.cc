// The backend work of one get-group-users-by-condition page with its login enrichment, done by a
// bare client in a loop: the group's member ids, their users, then the last logins and the
// recent applications of the page's users. It is the yardstick for the group-members route.
//
// usage: bench_group_users_loop BACKEND_ADDR GROUP_ID PAGE_SIZE THREADS SECONDS
//        bench_group_users_loop --seed BACKEND_ADDR COUNT   (creates COUNT users bench-member-N in
//                                                            a static group; prints the group id)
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
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"

namespace {

namespace user = qix::svc::user;

int Seed(const std::shared_ptr<grpc::Channel>& channel, int count) {
  auto users = user::UserService::NewStub(channel);
  auto groups = user::GroupService::NewStub(channel);
  auto members = user::UserGroupRelationService::NewStub(channel);
  user::CreateGroupRequest create;
  create.mutable_group()->set_name("bench-members");
  create.mutable_group()->set_display_name("Bench members");
  user::CreateGroupResponse created;
  if (!ubff::bench::Succeeded(groups->CreateGroup(ubff::bench::CallContext().get(), create, &created))) return 1;
  auto join = [&](const user::BatchCreateUsersResponse& resp) {
    user::CreateGroupUsersRequest add;
    add.set_group_id(created.group().id());
    for (const auto& r : resp.results())
      if (r.has_user()) add.add_user_ids(r.user().id());
    google::protobuf::Empty none;
    return ubff::bench::Succeeded(members->CreateGroupUsers(ubff::bench::CallContext().get(), add, &none));
  };
  if (!ubff::bench::SeedUsers(*users, "bench-member", count, join)) return 1;
  std::printf("%s\n", created.group().id().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--seed") == 0)
    return Seed(grpc::CreateChannel(argv[2], grpc::InsecureChannelCredentials()), std::atoi(argv[3]));
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s BACKEND_ADDR GROUP_ID PAGE_SIZE THREADS SECONDS\n       %s --seed BACKEND_ADDR COUNT\n",
                 argv[0], argv[0]);
    return 2;
  }
  auto channel = grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials());
  auto members = user::UserGroupRelationService::NewStub(channel);
  auto users = user::UserService::NewStub(channel);
  auto logs = qix::svc::audit_log::AuditLogService::NewStub(channel);
  const std::string group_id = argv[2];
  const int page = std::atoi(argv[3]);
  const int threads = std::atoi(argv[4]);
  const auto duration = std::chrono::seconds(std::atoi(argv[5]));

  ubff::bench::RunBackendLoop(threads, duration, [&] {
    user::GetGroupUsersByConditionRequest list;
    list.set_group_id(group_id);
    list.mutable_filter();
    list.mutable_paging_config()->set_limit(static_cast<uint64_t>(page));
    user::GetGroupUsersByConditionResponse listed;
    if (!members->GetGroupUsersByCondition(ubff::bench::CallContext().get(), list, &listed).ok()) return false;
    user::BatchGetUsersRequest get;
    *get.mutable_ids() = listed.user_ids();
    user::BatchGetUsersResponse found;
    if (!users->BatchGetUsers(ubff::bench::CallContext().get(), get, &found).ok()) return false;
    std::vector<std::string> ids;
    for (const auto& r : found.results())
      if (r.has_user()) ids.push_back(r.user().id());
    return ubff::bench::LoginEnrichmentCalls(*logs, ids);
  });
  return 0;
}
