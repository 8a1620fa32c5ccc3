// Login information added to users from the audit-log service.
#include <gtest/gtest.h>

#include <chrono>

#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "shared/user_enrichment.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::audit_log;
using testsupport::FakeBackend;
using testsupport::TestStack;

// The full gRPC method path is the key to the fake backend: the same string stages a handler with
// On, stalls the method with Hold, and reads back what was sent with Requests or Calls.
constexpr const char* kRecent = "/qix.svc.audit_log.AuditLogService/GetRecentLoginInfos";
constexpr const char* kBatchRecent = "/qix.svc.audit_log.AuditLogService/BatchGetRecentLoginInfos";
constexpr const char* kBatchApps = "/qix.svc.audit_log.AuditLogService/BatchGetRecentLoginApps";

users::User U(std::string id) {
  users::User u;
  u.id = std::move(id);
  return u;
}

// The service's clock in these tests: 2024-01-15 12:00:00.123456789 UTC.
constexpr int64_t kNow = 1705320000;
// Nonzero on purpose: with a zero fraction, the batch test could not tell whether start_time keeps
// the sub-second part of the clock.
constexpr int32_t kNowNanos = 123456789;

// The flag goes into the config through the callback given to the stack's constructor. Plain
// Enrichment tests run with uploads on.
struct Enrichment : ::testing::Test {
  explicit Enrichment(bool upload_log = true)
      : stack([upload_log](config::Config& c) { c.UploadLog = upload_log; }) {
    stack.svc().Now = [] {
      // The sum is in nanoseconds and converts without a cast only where system_clock ticks at
      // least that finely, as in libstdc++.
      return std::chrono::system_clock::time_point(std::chrono::seconds(kNow) + std::chrono::nanoseconds(kNowNanos));
    };
  }
  TestStack stack;
  http::RequestContext rc;
  // Must stay declared after stack and rc, since members are initialised in declaration order and
  // this one is built from both.
  app::Ctx ctx{stack.svc(), rc, logging::Logger(), nullptr};

  void StageLastLogin() {
    stack.backend().On<pb::GetRecentLoginInfosRequest, pb::GetRecentLoginInfosResponse>(
        kRecent, [](const auto& req, auto& resp) {
          // Any other id gets an OK reply with an empty list, which is how "9" stands for a user
          // with no logins rather than a failed call.
          if (req.oper_id() == "1") {
            auto* i = resp.add_login_infos();
            i->mutable_login_time()->set_seconds(1700000000);
            i->set_ip("10.0.0.9");
          }
          return grpc::Status::OK;
        });
  }
  void StageApps() {
    stack.backend().On<pb::BatchGetRecentLoginAppsRequest, pb::BatchGetRecentLoginAppsResponse>(
        kBatchApps, [](const auto&, auto& resp) {
          // Indexing a protobuf map creates the entry, so "2" gets two apps while "1" has no key
          // at all.
          auto& apps = (*resp.mutable_login_apps())["2"];
          for (auto [id, name] : {std::pair{"a1", "Mail"}, std::pair{"a2", "Wiki"}}) {
            auto* a = apps.add_login_apps();
            a->set_app_id(id);
            a->set_app_name(name);
          }
          (*resp.mutable_login_apps())["stranger"];  // a key for no listed user is ignored
          return grpc::Status::OK;
        });
  }
};

// TEST_F default-constructs its fixture, so switching the flag off takes a class of its own.
struct EnrichmentOff : Enrichment {
  EnrichmentOff() : Enrichment(false) {}
};

TEST_F(Enrichment, SingleUserGetsTheLastLoginAndAlwaysALoginInfo) {
  StageLastLogin();
  users::User known = U("1"), unknown = U("9");
  users::EnrichLoginInfo(ctx, known);
  users::EnrichLoginInfo(ctx, unknown);
  // ASSERT rather than EXPECT, because the lines below dereference login_info and must not run
  // when it is unset.
  ASSERT_TRUE(known.login_info);
  EXPECT_EQ(known.login_info->last_login_time, 1700000000);
  EXPECT_EQ(known.login_info->last_login_ip, "10.0.0.9");
  ASSERT_TRUE(unknown.login_info);
  EXPECT_EQ(unknown.login_info->last_login_time, 0);
  auto reqs = stack.backend().Requests<pb::GetRecentLoginInfosRequest>(kRecent);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].num(), 1);
}

// The two batch calls are independent. User 2 gets a login_info from the apps reply alone, with
// its login time left at 0.
TEST_F(Enrichment, BatchKeepsRecentAppsWhenTheLastLoginCallFails) {
  stack.backend().On<pb::BatchGetRecentLoginInfosRequest, pb::BatchGetRecentLoginInfosResponse>(
      kBatchRecent, [](const auto&, auto&) { return FakeBackend::Error(2, 50000, "down"); });
  StageApps();
  std::vector<users::User> list{U("1"), U("2")};
  users::EnrichLoginInfos(ctx, list);
  EXPECT_FALSE(list[0].login_info);  // nothing known: no login_info at all
  ASSERT_TRUE(list[1].login_info);
  EXPECT_EQ(list[1].login_info->last_login_time, 0);
  ASSERT_EQ(list[1].login_info->recent_3day_login_apps.size(), 2u);
  EXPECT_EQ(list[1].login_info->recent_3day_login_apps[0].id, "a1");
  EXPECT_EQ(list[1].login_info->recent_3day_login_apps[1].name, "Wiki");

  // One request carries both ids, in list order, instead of one request per user.
  auto apps = stack.backend().Requests<pb::BatchGetRecentLoginAppsRequest>(kBatchApps);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].num(), 5);
  EXPECT_EQ(std::vector<std::string>(apps[0].oper_ids().begin(), apps[0].oper_ids().end()),
            (std::vector<std::string>{"1", "2"}));
  // Three calendar days before the service's now (mid-January: no clock change in any zone).
  EXPECT_EQ(apps[0].start_time().seconds(), kNow - 3 * 86400);
  // Only whole days are subtracted, so the fraction survives: 1705320000 - 259200 = 1705060800 s,
  // which is 2024-01-12 12:00:00 UTC, plus 123456789 ns.
  EXPECT_EQ(apps[0].start_time().nanos(), kNowNanos);
}

TEST_F(Enrichment, BatchSetsLastLoginsByIdAndARepeatedIdKeepsItsLastPosition) {
  stack.backend().On<pb::BatchGetRecentLoginInfosRequest, pb::BatchGetRecentLoginInfosResponse>(
      kBatchRecent, [](const auto&, auto& resp) {
        auto& i = (*resp.mutable_login_infos())["1"];
        i.set_ip("10.0.0.1");
        i.mutable_login_time()->set_seconds(42);
        return grpc::Status::OK;
      });
  // The reply's key "1" fills index 2 only. Index 0 stays unset despite having the same id, and
  // "3" has no key in the reply.
  std::vector<users::User> list{U("1"), U("3"), U("1")};
  users::EnrichLoginInfos(ctx, list);
  EXPECT_FALSE(list[0].login_info);
  EXPECT_FALSE(list[1].login_info);
  ASSERT_TRUE(list[2].login_info);
  EXPECT_EQ(list[2].login_info->last_login_ip, "10.0.0.1");
  EXPECT_EQ(list[2].login_info->last_login_time, 42);
}

TEST_F(EnrichmentOff, AsksNothingWhenLogsAreNotUploaded) {
  users::User one = U("1");
  users::EnrichLoginInfo(ctx, one);
  std::vector<users::User> list{U("1"), U("2")};
  users::EnrichLoginInfos(ctx, list);
  ASSERT_TRUE(one.login_info);  // an empty object
  EXPECT_EQ(one.login_info->last_login_time, 0);
  EXPECT_FALSE(list[0].login_info);
  EXPECT_FALSE(list[1].login_info);
  // The results above would look the same after failed or empty replies, so the empty call logs
  // are what prove nothing was sent.
  EXPECT_TRUE(stack.backend().Calls(kRecent).empty());
  EXPECT_TRUE(stack.backend().Calls(kBatchRecent).empty());
  EXPECT_TRUE(stack.backend().Calls(kBatchApps).empty());
}

// A stalled audit-log service costs the request at most its time to the deadline, less a reserve.
TEST_F(Enrichment, AStalledAuditLogServiceNeverPushesPastTheRequestDeadline) {
  StageLastLogin();
  StageApps();
  // The staged replies hold real data for users 1 and 2, so empty results below show that no
  // answer was used.
  for (const char* m : {kRecent, kBatchRecent, kBatchApps}) stack.backend().Hold(m);
  // Both enrichments run one after the other under this single deadline, so the time check covers
  // their sum.
  const auto deadline = rt::Clock::now() + std::chrono::milliseconds(600);
  // Set before bounded is made. The fixture's ctx was built from rc earlier, so it would not carry
  // this deadline.
  rc.fiber = rt::Fiber::Thread(deadline);
  const app::Ctx bounded{stack.svc(), rc, logging::Logger(), nullptr};  // a context takes its fiber when made
  users::User one = U("1");
  std::vector<users::User> list{U("2")};
  users::EnrichLoginInfo(bounded, one);
  users::EnrichLoginInfos(bounded, list);
  EXPECT_LT(rt::Clock::now(), deadline);
  ASSERT_TRUE(one.login_info);
  EXPECT_EQ(one.login_info->last_login_ip, "");
  EXPECT_FALSE(list[0].login_info);
}

}  // namespace
}  // namespace ubff
