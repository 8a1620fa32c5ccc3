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
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"

namespace {

namespace audit = qix::svc::audit_log;
namespace user = qix::svc::user;

std::unique_ptr<grpc::ClientContext> Context() {
  auto cc = std::make_unique<grpc::ClientContext>();
  cc->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  return cc;
}

bool Check(const grpc::Status& status) {
  if (!status.ok()) std::fprintf(stderr, "seed: %s\n", status.error_message().c_str());
  return status.ok();
}

int Seed(const std::shared_ptr<grpc::Channel>& channel, int count) {
  auto users = user::UserService::NewStub(channel);
  auto groups = user::GroupService::NewStub(channel);
  auto members = user::UserGroupRelationService::NewStub(channel);
  user::CreateGroupRequest create;
  create.mutable_group()->set_name("bench-members");
  create.mutable_group()->set_display_name("Bench members");
  user::CreateGroupResponse created;
  if (!Check(groups->CreateGroup(Context().get(), create, &created))) return 1;
  for (int first = 0; first < count; first += 50) {
    user::BatchCreateUsersRequest req;
    for (int i = first; i < std::min(count, first + 50); ++i) {
      auto* u = req.add_users();
      u->set_name("bench-member-" + std::to_string(i));
      u->set_password("Bench-pass-1");
      u->set_display_name("Bench Member " + std::to_string(i));
      u->set_email("member" + std::to_string(i) + "@example.com");
    }
    user::BatchCreateUsersResponse resp;
    if (!Check(users->BatchCreateUsers(Context().get(), req, &resp))) return 1;
    user::CreateGroupUsersRequest add;
    add.set_group_id(created.group().id());
    for (const auto& r : resp.results())
      if (r.has_user()) add.add_user_ids(r.user().id());
    google::protobuf::Empty none;
    if (!Check(members->CreateGroupUsers(Context().get(), add, &none))) return 1;
  }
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
  auto logs = audit::AuditLogService::NewStub(channel);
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
    if (!members->GetGroupUsersByCondition(Context().get(), list, &listed).ok()) return false;
    user::BatchGetUsersRequest get;
    *get.mutable_ids() = listed.user_ids();
    user::BatchGetUsersResponse found;
    if (!users->BatchGetUsers(Context().get(), get, &found).ok()) return false;
    audit::BatchGetRecentLoginInfosRequest last;
    audit::BatchGetRecentLoginAppsRequest apps;
    for (const auto& r : found.results()) {
      if (!r.has_user()) continue;
      last.add_oper_ids(r.user().id());
      apps.add_oper_ids(r.user().id());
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
