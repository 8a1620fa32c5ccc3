// Lists in requests: every list a route takes, at any depth of its record, holds at most
// MaxListItems items; past it the answer is 30010 naming the member, before any backend call.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

using testsupport::TestStack;
namespace pb = qix::svc::user;

constexpr const char* kBatchGetUsers = "/qix.svc.user.UserService/BatchGetUsers";

// Sent with each request in this file. Accept-Language must stay "en", because the answers are
// compared with the English sentence that Refusal builds.
const std::vector<std::pair<std::string, std::string>> kAdmin{
    {"X-Wuvo-Req-From", "BS-AdminPlatform"}, {"X-Wuvo-User-Id", "1"}, {"Content-Type", "application/json"},
    {"Accept-Language", "en"}};

// A JSON array of `n` ids.
std::string Ids(size_t n) {
  // The comma goes before each item except the first, so Ids(3) gives ["u0","u1","u2"] and Ids(0)
  // gives [].
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) out += (i ? ",\"u" : "\"u") + std::to_string(i) + "\"";
  return out + "]";
}

// The tests compare the whole message, so a change of wording in the server has to be repeated
// here. Refusal("ids", 3) ends in: "ids" holds more than 3 items.
std::string Refusal(std::string_view member, size_t bound) {
  return "request number is exceeded. \"" + std::string(member) + "\" holds more than " + std::to_string(bound) + " items";
}

TEST(ListBound, EveryListPastTheBoundIsRefusedBeforeAnyBackendCall) {
  // Four ids against a bound of 3 put each list exactly one item past the limit.
  TestStack stack([](config::Config& c) { c.MaxListItems = 3; });
  const std::string four = Ids(4);
  const struct {
    const char* method;
    const char* path;
    std::string body;
    // The bare key of the offending list, not its path: a list at users[1].extension.outer_ids is
    // reported as "outer_ids".
    const char* member;
  } cases[] = {
      {"POST", "/v2/user/user/batch-get-users", R"({"ids":)" + four + "}", "ids"},
      {"POST", "/v2/user/user/batch-delete-users", R"({"ids":)" + four + "}", "ids"},
      {"POST", "/v2/user/user/disable-users", R"({"reason":"r","ids":)" + four + "}", "ids"},
      {"POST", "/v2/user/user/active-users", R"({"ids":)" + four + "}", "ids"},
      {"POST", "/v2/user/group/add-users-to-group", R"({"group_id":"g","user_ids":)" + four + "}", "user_ids"},
      {"POST", "/v2/user/user_organization_relation/add-users-to-organization",
       R"({"organization_id":"o","user_ids":)" + four + "}", "user_ids"},
      {"POST", "/v2/user/user_organization_relation/move-organization-users",
       R"({"old_org_id":"o","user_ids":["u"],"new_org_ids":)" + four + "}", "new_org_ids"},
      {"POST", "/v2/user/logout-users", R"({"user_ids":)" + four + "}", "user_ids"},
      // Lists inside records and inside lists of records.
      {"POST", "/v2/user/user/get-users-by-condition", R"({"filter":{"statuses":[0,1,0,1]}})", "statuses"},
      {"POST", "/v2/user/user/batch-create-users",
       R"({"users":[{"name":"a","password":"p"},{"name":"b","password":"p","extension":{"outer_ids":)" + four + "}}]}",
       "outer_ids"},
      {"POST", "/v2/user/import_export/export", R"({"category":"user","filter":{"user_filter":{"user_ids":)" + four + "}}}",
       "user_ids"},
  };
  auto client = stack.Client();
  for (const auto& c : cases) {
    auto a = client.Request(c.method, c.path, kAdmin, c.body);
    ASSERT_TRUE(a) << c.path;
    // The refusal travels as HTTP 200; only the code inside the body tells it from a success.
    EXPECT_EQ(a->status, 200) << c.path;
    const auto body = boost::json::parse(a->body);
    EXPECT_EQ(body.at("code"), 30010) << c.path << ": " << a->body;
    EXPECT_EQ(std::string(body.at("message").as_string()), Refusal(c.member, 3)) << c.path;
  }
  // Counted once after the loop, so a backend call made by any one of the cases fails the test.
  EXPECT_EQ(stack.backend().CallCount(), 0u);
}

// The probe's reproduction under the default bound: 100,000 ids are refused without a backend
// call; 1,000 (the bound) go through in one call.
TEST(ListBound, TheDefaultBoundRefusesTheProbesHundredThousandIds) {
  // The array of 100,000 ids takes about 889,000 bytes, far below the 8,388,608 set here, so the
  // list bound is what answers and not the size of the request.
  TestStack stack([](config::Config& c) { c.MaxBytes = 8 << 20; });
  stack.backend().On<pb::BatchGetUsersRequest, pb::BatchGetUsersResponse>(kBatchGetUsers, [](const auto& req, auto& resp) {
    // One error result per id keeps the response as long as the request.
    for (int i = 0; i < req.ids_size(); ++i) resp.add_results()->mutable_error()->set_code(pb::ErrUserNotFound);
    return grpc::Status::OK;
  });
  auto client = stack.Client();
  for (const char* path : {"/v2/user/user/batch-get-users", "/v2/user/user/batch-delete-users"}) {
    auto a = client.Request("POST", path, kAdmin, R"({"ids":)" + Ids(100'000) + "}");
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(boost::json::parse(a->body).at("code"), 30010) << path;
    EXPECT_EQ(std::string(boost::json::parse(a->body).at("message").as_string()), Refusal("ids", 1000)) << path;
  }
  // Has to come before the request with 1,000 ids, which does reach the backend.
  EXPECT_EQ(stack.backend().CallCount(), 0u);

  // Exactly 1,000 items is still accepted; the refusal starts at 1,001.
  auto a = client.Request("POST", "/v2/user/user/batch-get-users", kAdmin, R"({"ids":)" + Ids(1000) + "}");
  ASSERT_TRUE(a);
  EXPECT_EQ(boost::json::parse(a->body).at("code"), 200) << a->body;
  const auto calls = stack.backend().Requests<pb::BatchGetUsersRequest>(kBatchGetUsers);
  ASSERT_EQ(calls.size(), 1u);
  // All the ids arrive in that single call, not split into batches.
  EXPECT_EQ(calls[0].ids_size(), 1000);
}

}  // namespace
}  // namespace ubff
