// The stand-in directory under concurrent calls: nothing lost, nothing doubled.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "directory_fixture.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"

namespace ubff::directorytest {
namespace {

namespace pb = qix::svc::user;

using DirectoryConcurrency = DirectoryTest;

// Four writers try the same 25 addresses, so 100 creations compete and only 25 may succeed. Two
// readers page through the list meanwhile, and the final counts are taken when every thread has
// ended.
TEST_F(DirectoryConcurrency, ParallelWritersAndReadersKeepTheDirectoryConsistent) {
  constexpr int kWriters = 4;
  constexpr int kUsersEach = 25;
  std::vector<std::jthread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value because the loop changes it while the thread runs.
    // Each thread makes its own stubs over the shared channel.
    threads.emplace_back([&, w] {
      auto users = pb::UserService::NewStub(channel());
      auto tokens = pb::TokenService::NewStub(channel());
      for (int i = 0; i < kUsersEach; ++i) {
        pb::CreateUserRequest create;
        create.mutable_user()->set_name("user-" + std::to_string(w) + "-" + std::to_string(i));
        create.mutable_user()->set_email(std::to_string(i) + "@shared.example.com");  // every writer tries these
        create.mutable_user()->set_password("Passw0rd!");
        pb::CreateUserResponse created;
        // Losing the race for an address is expected, so a refusal moves on to the next one; a
        // token is requested only for a user that was really created.
        if (!users->CreateUser(Context().get(), create, &created).ok()) continue;
        pb::GenerateUserTokenRequest issue;
        issue.set_user_id(created.user().id());
        issue.mutable_generate_access_token()->set_expire_in(60);
        issue.mutable_device_info()->set_device_type(pb::Desktop);
        pb::GenerateUserTokenResponse issued;
        EXPECT_TRUE(tokens->GenerateUserToken(Context().get(), issue, &issued).ok());
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      auto users = pb::UserService::NewStub(channel());
      for (int i = 0; i < 50; ++i) {
        pb::GetUsersByConditionRequest list;
        list.mutable_paging_config()->set_limit(10);
        pb::GetUsersByConditionResponse page;
        // A failed ASSERT leaves only this thread's lambda; the other threads run on.
        ASSERT_TRUE(users->GetUsersByCondition(Context().get(), list, &page).ok());
        EXPECT_LE(page.users_size(), 10);
      }
    });
  }
  // Destroying a jthread joins it, so the checks below run after the last write.
  threads.clear();

  // Each shared e-mail address went to exactly one writer.
  pb::GetUsersByConditionResponse all;
  ASSERT_TRUE(pb::UserService::NewStub(channel())
                  ->GetUsersByCondition(Context().get(), pb::GetUsersByConditionRequest(), &all)
                  .ok());
  // The total shows that no address was lost or given twice, and the two sets show that the listed
  // ids and addresses are distinct.
  EXPECT_EQ(all.total(), kUsersEach);
  std::set<std::string> ids;
  std::set<std::string> emails;
  for (const auto& u : all.users()) {
    ids.insert(u.id());
    emails.insert(u.email());
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kUsersEach));
  EXPECT_EQ(emails.size(), static_cast<size_t>(kUsersEach));
}

}  // namespace
}  // namespace ubff::directorytest
