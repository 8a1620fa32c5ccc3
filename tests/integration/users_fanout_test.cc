// The directory's paged and chunked readers and writers against a staged backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "qix/svc/application/application.pb.h"
#include "support/test_stack.h"
#include "users/application_access.h"

namespace ubff {
namespace {

namespace apb = qix::svc::application;
using testsupport::FakeBackend;
using testsupport::TestStack;

constexpr const char* kAuthList = "/qix.svc.application.ApplicationService/GetApplicationAuthList";

struct Fanout : ::testing::Test {
  TestStack stack;
  http::RequestContext rc;
  app::Ctx ctx{stack.svc(), rc, logging::Logger(), nullptr};

  // An access list of `total` users "u0", "u1", ...; `before_page` runs before each page (not the
  // probe) is answered and may fail it.
  void StageAccessList(uint64_t total, std::function<grpc::Status(uint64_t offset)> before_page = {}) {
    stack.backend().On<apb::GetApplicationAuthListRequest, apb::GetApplicationAuthListResponse>(
        kAuthList, [=](const apb::GetApplicationAuthListRequest& req, apb::GetApplicationAuthListResponse& resp) {
          const uint64_t offset = req.paging_config().offset();
          if (req.paging_config().limit() > 1 && before_page) {
            if (grpc::Status st = before_page(offset); !st.ok()) return st;
          }
          for (uint64_t i = offset; i < std::min(total, offset + req.paging_config().limit()); ++i) {
            auto* entry = resp.add_access_list();
            entry->set_entity_id("u" + std::to_string(i));
            entry->set_entity_type(apb::User);
          }
          resp.set_total(total);
          return grpc::Status::OK;
        });
  }

  std::vector<apb::GetApplicationAuthListRequest> AuthListRequests() {
    return stack.backend().Requests<apb::GetApplicationAuthListRequest>(kAuthList);
  }
};

std::vector<std::string> Names(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST_F(Fanout, AuthedUserIdsProbeThenEveryPageInPageOrder) {
  struct Case {
    uint64_t total;
    std::vector<uint64_t> page_offsets;
  } cases[] = {
      {450, {0, 200, 400}},
      {400, {0, 200, 400}},  // an exact multiple asks one empty page more
      {0, {0}},
  };
  for (const auto& c : cases) {
    stack.backend().Reset();
    StageAccessList(c.total);
    auto ids = users::GetAllApplicationAuthedUserIds(ctx, "app-1");
    ASSERT_TRUE(ids) << c.total << ": " << ids.error().Text();
    EXPECT_EQ(*ids, Names("u", 0, static_cast<int>(c.total))) << c.total;

    auto reqs = AuthListRequests();
    ASSERT_EQ(reqs.size(), c.page_offsets.size() + 1) << c.total;
    // The probe comes first; the pages may arrive in any order.
    EXPECT_EQ(reqs[0].paging_config().offset(), 0u);
    EXPECT_EQ(reqs[0].paging_config().limit(), 1u);
    std::vector<uint64_t> offsets;
    for (size_t i = 1; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].paging_config().limit(), 200u);
      offsets.push_back(reqs[i].paging_config().offset());
    }
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets, c.page_offsets) << c.total;
    for (const auto& r : reqs) {
      EXPECT_EQ(r.app_id(), "app-1");
      ASSERT_EQ(r.filter().entity_type_size(), 1);
      EXPECT_EQ(r.filter().entity_type(0), apb::User);
      EXPECT_EQ(r.filter().effects_size(), 0);
      EXPECT_FALSE(r.filter().has_is_enabled());
      EXPECT_EQ(r.filter().entity_id(), "");
      EXPECT_EQ(r.filter().entity_name(), "");
    }
  }
}

TEST_F(Fanout, AuthedUserIdsFailWithAnyFailedCall) {
  // A failed page: a partial list would make users with access look like users without.
  StageAccessList(450, [](uint64_t offset) {
    return offset == 200 ? FakeBackend::Error(7, 500, "page lost", grpc::StatusCode::UNAVAILABLE) : grpc::Status::OK;
  });
  auto page_failed = users::GetAllApplicationAuthedUserIds(ctx, "app-1");
  ASSERT_FALSE(page_failed);
  ASSERT_TRUE(page_failed.error().IsBackend());
  EXPECT_EQ(page_failed.error().status().error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(AuthListRequests().size(), 4u);  // every page was still asked for and awaited

  // A failed probe: no page is asked for.
  stack.backend().Reset();
  stack.backend().On<apb::GetApplicationAuthListRequest, apb::GetApplicationAuthListResponse>(
      kAuthList, [](const auto&, auto&) { return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"); });
  auto probe_failed = users::GetAllApplicationAuthedUserIds(ctx, "app-1");
  ASSERT_FALSE(probe_failed);
  EXPECT_EQ(probe_failed.error().status().error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(AuthListRequests().size(), 1u);
}

TEST_F(Fanout, AuthedUserIdsAskAtMostEightPagesAtOnce) {
  // 20 pages. Each page is held until eight were seen at once, so the reader must have eight in
  // flight to get on, and then a little longer, so that a reader asking for more at once shows
  // itself in the highest count seen.
  std::mutex mu;
  std::condition_variable changed;
  int in_flight = 0;
  int most = 0;
  StageAccessList(20 * 200 - 1, [&](uint64_t) {
    std::unique_lock lock(mu);
    most = std::max(most, ++in_flight);
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return most >= 8; });
    changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return in_flight > 8; });
    --in_flight;
    return grpc::Status::OK;
  });
  auto ids = users::GetAllApplicationAuthedUserIds(ctx, "app-1");
  ASSERT_TRUE(ids) << ids.error().Text();
  EXPECT_EQ(*ids, Names("u", 0, 20 * 200 - 1));
  EXPECT_EQ(AuthListRequests().size(), 21u);
  std::lock_guard lock(mu);
  EXPECT_EQ(most, 8);
}

}  // namespace
}  // namespace ubff
