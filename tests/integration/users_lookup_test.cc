// The shared user lookups against a staged user service.
#include <gtest/gtest.h>

#include <set>

#include "base/error_codes.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "shared/user_lookup.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::user;
using testsupport::FakeBackend;
using testsupport::TestStack;

constexpr const char* kGetUser = "/qix.svc.user.UserService/GetUser";
constexpr const char* kBatchGetUsers = "/qix.svc.user.UserService/BatchGetUsers";

// No handler is staged by default: each test sets its own answers and calls the lookups directly,
// without going through HTTP. `ctx` is built from `stack` and `rc`, so it must stay declared after
// them.
struct Lookup : ::testing::Test {
  TestStack stack;
  http::RequestContext rc;
  app::Ctx ctx{stack.svc(), rc, logging::Logger(), nullptr};

  // Answers each id with a user of name "name-<id>", except the ids in `nameless` (a user
  // without a name) and in `missing` (an error detail).
  void StageBatch(std::set<std::string> nameless, std::set<std::string> missing) {
    // Captures by copy, because the handler runs after this method has returned and its parameters
    // are gone.
    stack.backend().On<pb::BatchGetUsersRequest, pb::BatchGetUsersResponse>(
        kBatchGetUsers, [=](const pb::BatchGetUsersRequest& req, pb::BatchGetUsersResponse& resp) {
          for (const auto& id : req.ids()) {
            auto* r = resp.add_results();
            // Checked first, so an id in both sets is answered as missing. The error sits in that
            // id's result while the call as a whole succeeds.
            if (missing.contains(id)) {
              r->mutable_error()->set_code(pb::ErrUserNotFound);
              continue;
            }
            r->mutable_user()->set_id(id);
            if (!nameless.contains(id)) r->mutable_user()->set_name("name-" + id);
          }
          return grpc::Status::OK;
        });
  }
};

TEST_F(Lookup, GetUserByIdentityAsksByTheFirstGivenKey) {
  struct Case {
    const char *id, *outer_id, *name;
    pb::GetUserRequest::IdentityCase asked;
    const char* value;
  } cases[] = {
      {"i", "o", "n", pb::GetUserRequest::kId, "i"},
      {"", "o", "n", pb::GetUserRequest::kName, "n"},  // name before outer_id
      {"", "o", "", pb::GetUserRequest::kOuterId, "o"},
      {"", "", "n", pb::GetUserRequest::kName, "n"},
  };
  for (const auto& c : cases) {
    // Clears the calls recorded for the previous case, so that the count of one below speaks for
    // this case alone.
    stack.backend().Reset();
    // The answer is the same whatever key is asked for, so only the recorded request can show
    // which one was chosen.
    stack.backend().On<pb::GetUserRequest, pb::GetUserResponse>(kGetUser, [](const pb::GetUserRequest&, pb::GetUserResponse& resp) {
      resp.mutable_user()->set_id("7");
      return grpc::Status::OK;
    });
    auto user = users::GetUserByIdentity(ctx, c.id, c.outer_id, c.name);
    // Two layers are checked: the outer result says whether the lookup worked, the inner one
    // whether a user was found.
    ASSERT_TRUE(user && *user) << c.value;
    EXPECT_EQ((*user)->id(), "7");
    auto reqs = stack.backend().Requests<pb::GetUserRequest>(kGetUser);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].identity_case(), c.asked) << c.value;
    // The identity is a oneof, so just one of these fields can be set; reading another would give
    // an empty string.
    const std::string sent = c.asked == pb::GetUserRequest::kId     ? reqs[0].id()
                             : c.asked == pb::GetUserRequest::kName ? reqs[0].name()
                                                                     : reqs[0].outer_id();
    EXPECT_EQ(sent, c.value);
    EXPECT_EQ(reqs[0].user_pool_id(), "");
  }
}

TEST_F(Lookup, GetUserByIdentityWithoutIdentityOrUser) {
  // With all three keys empty the lookup fails before any call is sent.
  auto none = users::GetUserByIdentity(ctx, "", "", "");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(errs::UserIdentityMissing));
  EXPECT_TRUE(stack.backend().Calls(kGetUser).empty());

  // An answer without a user is no user, not an error.
  stack.backend().On<pb::GetUserRequest, pb::GetUserResponse>(kGetUser, [](const auto&, auto&) { return grpc::Status::OK; });
  auto empty = users::GetUserByIdentity(ctx, "1", "", "");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);

  // A backend failure comes back unchanged.
  stack.backend().On<pb::GetUserRequest, pb::GetUserResponse>(
      kGetUser, [](const auto&, auto&) { return FakeBackend::Error(pb::ErrUserNotFound, 10001, "no such user"); });
  auto failed = users::GetUserByIdentity(ctx, "1", "", "");
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().IsBackend());
  // The text staged above is not the status message, which is a general one; what the service
  // reported travels in the details, so these must survive the lookup.
  EXPECT_EQ(failed.error().status().message, "backend error");
  EXPECT_FALSE(failed.error().status().details.empty());
}

TEST_F(Lookup, BatchGetUsersSkipsErrorResults) {
  StageBatch({}, {"2"});
  // The service answers with three results: user 1, an error, and user 1 again. The error is
  // dropped and the two equal users share one key in the map, which leaves a single entry.
  auto found = users::BatchGetUsers(ctx, {"1", "2", "1"});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at("1").name(), "name-1");
  // The ids go out as received, duplicates included.
  auto reqs = stack.backend().Requests<pb::BatchGetUsersRequest>(kBatchGetUsers);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(reqs[0].ids().begin(), reqs[0].ids().end()),
            (std::vector<std::string>{"1", "2", "1"}));

  stack.backend().On<pb::BatchGetUsersRequest, pb::BatchGetUsersResponse>(
      kBatchGetUsers, [](const auto&, auto&) { return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"); });
  // Unlike an error inside a single result, a failed call fails the whole lookup.
  auto failed = users::BatchGetUsers(ctx, {"1"});
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().IsBackend());
  EXPECT_EQ(failed.error().status().code, BackendCode::Unavailable);
}

TEST_F(Lookup, UserNamesNameOrIdOfTheUsersFound) {
  StageBatch({"2"}, {"3"});
  // User 1 gives "name-1", user 2 has no name and falls back to its id, and user 3 is missing and
  // left out.
  const std::string names = users::UserNames(ctx, {"1", "2", "3"});
  // Both orders pass, since the order of the joined names is not promised.
  EXPECT_TRUE(names == "name-1,2" || names == "2,name-1") << names;
  EXPECT_EQ(users::UserNames(ctx, {"3"}), "");
  EXPECT_EQ(users::UserNames(ctx, {"1", "1"}), "name-1");  // each user once

  // Nothing to look up, nothing asked.
  const size_t calls = stack.backend().Calls(kBatchGetUsers).size();
  EXPECT_EQ(users::UserNames(ctx, {}), "");
  EXPECT_EQ(stack.backend().Calls(kBatchGetUsers).size(), calls);

  // A failed lookup finds nobody.
  stack.backend().On<pb::BatchGetUsersRequest, pb::BatchGetUsersResponse>(
      kBatchGetUsers, [](const auto&, auto&) { return FakeBackend::Error(pb::ErrServerInternalError, 500, ""); });
  // The error is swallowed: a caller of UserNames gets the same empty string for a failed call as
  // for users that do not exist.
  EXPECT_EQ(users::UserNames(ctx, {"1"}), "");
}

}  // namespace
}  // namespace ubff
