// The directory's paged and chunked readers and writers against a staged backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "qix/svc/application/application.grpc.pb.h"
#include "qix/svc/application/application.pb.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "rt/runtime.h"
#include "shared/chunked_writes.h"
#include "shared/directory_stream.h"
#include "shared/producer.h"
#include "support/test_stack.h"
#include "users/application_access.h"

namespace ubff {
namespace {

namespace apb = qix::svc::application;
namespace upb = qix::svc::user;
namespace opb = qix::svc::org;
using namespace std::chrono_literals;
using testsupport::FakeBackend;
using testsupport::TestStack;

constexpr const char* kAuthList = "/qix.svc.application.ApplicationService/GetApplicationAuthList";
constexpr const char* kListUsers = "/qix.svc.user.UserService/GetUsersByCondition";
constexpr const char* kBatchGetUsers = "/qix.svc.user.UserService/BatchGetUsers";
constexpr const char* kUpsertUsers = "/qix.svc.user.UserService/BatchUpsertUsers";
constexpr const char* kListOrgs = "/qix.svc.org.OrganizationService/ListOrganizationByFilter";
constexpr const char* kBatchGetOrgs = "/qix.svc.org.OrganizationService/BatchGetOrganizationByOrganizationIds";
constexpr const char* kCreateOrgs = "/qix.svc.org.OrganizationService/BatchCreateOrganization";

template <class R>
std::vector<R> ReadAll(rt::Receiver<R>& rx) {
  std::vector<R> out;
  while (auto r = rx.Receive(rt::Fiber::Thread())) out.push_back(std::move(*r));
  return out;
}

std::vector<std::string> Ids(const std::vector<users::ListUserResult>& results) {
  std::vector<std::string> ids;
  for (const auto& r : results)
    for (const auto& u : r.users) ids.push_back(u.id());
  return ids;
}

class Fanout : public ::testing::Test {
 private:
  std::mutex held_mu_;
  std::condition_variable held_cv_;
  bool released_ = false;

 protected:
  // User calls wait long, so that only a producer that gives up its call when its consumer stops
  // ends soon.
  TestStack stack{[](config::Config& c) { c.UserRpcConf.Timeout = 60'000; }};
  // A context on a plain thread, for the calls made on the caller's fiber.
  http::RequestContext rc;
  app::Ctx ctx{stack.svc(), rc, logging::Logger(), nullptr};
  // The runtime the producers run on, with callers of their own.
  rt::Runtime runtime{{.io_threads = 2, .compute_threads = 1}};

  // Runs `fn` on a coroutine of `runtime` with a context that ends with it, as a background task
  // would, and hands back what it returns.
  // A caller whose work may be given up passes the flag that gives it up.
  template <class F>
  auto OnCoroutine(F fn, rt::Abandoned abandoned = {}) {
    using R = std::invoke_result_t<F&, const app::Ctx&>;
    rt::Pending<R> done;
    runtime.Spawn("caller", [&svc = stack.svc(), &fn, done, abandoned](const rt::Fiber& fiber) {
      http::RequestContext own;
      own.fiber = abandoned ? fiber.WithAbandon(abandoned) : fiber;
      const app::Ctx c{svc, own, logging::Logger(), nullptr};
      done.Settle(fn(c));
    });
    return done.Await(rt::Fiber::Thread());
  }

  // Waits until every producer has ended.
  void ExpectAllEnded() {
    EXPECT_TRUE(runtime.Drain(rt::Clock::now() + 10s));
    EXPECT_EQ(runtime.Live(), 0);
  }

  // A directory of 5000 users whose pages after the first are held until the end of the test.
  void StageHeldPages() {
    stack.backend().On<upb::GetUsersByConditionRequest, upb::GetUsersByConditionResponse>(
        kListUsers, [this](const upb::GetUsersByConditionRequest& req, upb::GetUsersByConditionResponse& resp) {
          if (req.paging_config().offset() > 0) {
            std::unique_lock lock(held_mu_);
            held_cv_.wait_for(lock, 30s, [this] { return released_; });
          }
          for (int i = 0; i < 500; ++i) resp.add_users()->set_id("u");
          resp.set_total(5000);
          return grpc::Status::OK;
        });
  }
  ~Fanout() override {
    std::lock_guard lock(held_mu_);
    released_ = true;
    held_cv_.notify_all();
  }

  // A directory of `available` users "u0", "u1", ... whose service reports `total`; the page at
  // `failing_offset` fails.
  void StageUsers(int64_t total, int64_t available, int64_t failing_offset = -1) {
    stack.backend().On<upb::GetUsersByConditionRequest, upb::GetUsersByConditionResponse>(
        kListUsers, [=](const upb::GetUsersByConditionRequest& req, upb::GetUsersByConditionResponse& resp) {
          const auto offset = static_cast<int64_t>(req.paging_config().offset());
          if (offset == failing_offset) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down");
          // A listing that does not stop at an empty page ends here instead of running on.
          if (offset > std::max(total, available) + 500) return grpc::Status(grpc::StatusCode::OUT_OF_RANGE, "past the end");
          const int64_t end = std::min(available, offset + static_cast<int64_t>(req.paging_config().limit()));
          for (int64_t i = offset; i < end; ++i) resp.add_users()->set_id("u" + std::to_string(i));
          resp.set_total(total);
          return grpc::Status::OK;
        });
  }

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
  EXPECT_EQ(page_failed.error().status().code, BackendCode::Unavailable);
  EXPECT_EQ(AuthListRequests().size(), 4u);  // every page was still asked for and awaited

  // A failed probe: no page is asked for.
  stack.backend().Reset();
  stack.backend().On<apb::GetApplicationAuthListRequest, apb::GetApplicationAuthListResponse>(
      kAuthList, [](const auto&, auto&) { return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"); });
  auto probe_failed = users::GetAllApplicationAuthedUserIds(ctx, "app-1");
  ASSERT_FALSE(probe_failed);
  EXPECT_EQ(probe_failed.error().status().code, BackendCode::Unavailable);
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

TEST_F(Fanout, ListAllUsersPagesUntilTheTotalOrAnEmptyPage) {
  struct Case {
    int64_t total, available;
    std::vector<size_t> page_sizes;
    std::vector<uint64_t> offsets;
  } cases[] = {
      {1000, 1000, {500, 500}, {0, 500}},
      {1001, 1001, {500, 500, 1}, {0, 500, 1000}},
      {0, 0, {0}, {0}},
      // The pages run dry before the total: the empty page ends the listing.
      {1000, 600, {500, 100, 0}, {0, 500, 1000}},
  };
  for (const auto& c : cases) {
    stack.backend().Reset();
    StageUsers(c.total, c.available);
    // Read on the caller's own coroutine.
    auto results = OnCoroutine([](const app::Ctx& cc) {
      auto rx = users::AsyncListAllUsers(cc);
      std::vector<users::ListUserResult> out;
      while (auto r = rx.Receive(cc.fiber())) out.push_back(std::move(*r));
      return out;
    });
    std::vector<size_t> sizes;
    for (const auto& r : results) {
      EXPECT_FALSE(r.err) << c.total;
      sizes.push_back(r.users.size());
    }
    EXPECT_EQ(sizes, c.page_sizes) << c.total;
    EXPECT_EQ(Ids(results), Names("u", 0, static_cast<int>(c.available))) << c.total;
    std::vector<uint64_t> offsets;
    for (const auto& req : stack.backend().Requests<upb::GetUsersByConditionRequest>(kListUsers)) {
      offsets.push_back(req.paging_config().offset());
      EXPECT_EQ(req.paging_config().limit(), 500u);
      EXPECT_FALSE(req.has_filter());
      EXPECT_EQ(req.and_or(), upb::And);
      EXPECT_EQ(req.orders_size(), 0);
    }
    EXPECT_EQ(offsets, c.offsets) << c.total;
    ExpectAllEnded();
  }
}

TEST_F(Fanout, ListAllOrganizationsPagesTheSameWay) {
  stack.backend().On<opb::ListOrganizationByFilterRequest, opb::ListOrganizationByFilterResponse>(
      kListOrgs, [](const opb::ListOrganizationByFilterRequest& req, opb::ListOrganizationByFilterResponse& resp) {
        for (uint64_t i = req.paging_config().offset(); i < std::min<uint64_t>(1000, req.paging_config().offset() + 500); ++i)
          resp.add_organizations()->set_id("o" + std::to_string(i));
        resp.set_total(1000);
        return grpc::Status::OK;
      });
  auto rx = OnCoroutine([](const app::Ctx& c) { return users::AsyncListAllOrganizations(c); });
  auto results = ReadAll(rx);
  ASSERT_EQ(results.size(), 2u);
  std::vector<std::string> ids;
  for (const auto& r : results) {
    EXPECT_FALSE(r.err);
    for (const auto& o : r.orgs) ids.push_back(o.id());
  }
  EXPECT_EQ(ids, Names("o", 0, 1000));
  auto reqs = stack.backend().Requests<opb::ListOrganizationByFilterRequest>(kListOrgs);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].paging_config().offset(), 0u);
  EXPECT_EQ(reqs[1].paging_config().offset(), 500u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.paging_config().limit(), 500u);
    EXPECT_FALSE(req.has_filter());
  }
  ExpectAllEnded();
}

TEST_F(Fanout, AFailedPageIsTheLastResult) {
  StageUsers(1500, 1500, 500);
  auto rx = OnCoroutine([](const app::Ctx& c) { return users::AsyncListAllUsers(c); });
  auto results = ReadAll(rx);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].err);
  EXPECT_EQ(results[0].users.size(), 500u);
  ASSERT_TRUE(results[1].err);
  ASSERT_TRUE(results[1].err->IsBackend());
  EXPECT_EQ(results[1].err->status().code, BackendCode::Unavailable);
  EXPECT_TRUE(results[1].users.empty());
  EXPECT_EQ(stack.backend().Calls(kListUsers).size(), 2u);
  ExpectAllEnded();
}

TEST_F(Fanout, AConsumerThatStopsEndsItsProducer) {
  // Stops after the first page while the second is being asked for: the producer gives up that
  // call (held by the backend) and ends.
  StageHeldPages();
  {
    auto rx = OnCoroutine([](const app::Ctx& c) { return users::AsyncListAllUsers(c); });
    auto first = rx.Receive(rt::Fiber::Thread());
    ASSERT_TRUE(first && !first->err);
    ASSERT_TRUE(stack.backend().WaitForCalls(kListUsers, 2));
  }
  ExpectAllEnded();
  EXPECT_EQ(stack.backend().Calls(kListUsers).size(), 2u);

  // Stops before taking anything: the producer, waiting to hand over its first page, ends.
  stack.backend().Reset();
  StageUsers(5000, 5000);
  {
    auto rx = OnCoroutine([](const app::Ctx& c) { return users::AsyncListAllUsers(c); });
    ASSERT_TRUE(stack.backend().WaitForCalls(kListUsers, 1));
  }
  ExpectAllEnded();
  EXPECT_EQ(stack.backend().Calls(kListUsers).size(), 1u);

  // Stops after an error: nothing more is asked for.
  stack.backend().Reset();
  stack.backend().On<upb::BatchGetUsersRequest, upb::BatchGetUsersResponse>(
      kBatchGetUsers, [](const auto&, auto&) { return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"); });
  {
    auto rx = OnCoroutine([](const app::Ctx& c) { return users::AsyncBatchGetUsers(c, Names("u", 0, 120)); });
    auto failed = rx.Receive(rt::Fiber::Thread());
    ASSERT_TRUE(failed && failed->err);
  }
  ExpectAllEnded();
  EXPECT_EQ(stack.backend().Calls(kBatchGetUsers).size(), 1u);
}

TEST_F(Fanout, AProducerGivesUpWithItsCaller) {
  // The caller's work is given up while the second page is being asked for: the producer gives up
  // that call, and its consumer learns of it by an error, not by a listing that looks complete.
  StageHeldPages();
  const rt::Abandoned caller = rt::Abandoned::Settable();
  auto rx = OnCoroutine([](const app::Ctx& c) { return users::AsyncListAllUsers(c); }, caller);
  auto first = rx.Receive(rt::Fiber::Thread());
  ASSERT_TRUE(first && !first->err);
  ASSERT_TRUE(stack.backend().WaitForCalls(kListUsers, 2));
  caller.Set();
  auto second = rx.Receive(rt::Fiber::Thread());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->err);
  EXPECT_EQ(rx.Receive(rt::Fiber::Thread()), std::nullopt);
  ExpectAllEnded();
}

TEST_F(Fanout, BatchGetsAskFiftyIdsAtATime) {
  // Users: ids that cannot be read are left out.
  stack.backend().On<upb::BatchGetUsersRequest, upb::BatchGetUsersResponse>(
      kBatchGetUsers, [](const upb::BatchGetUsersRequest& req, upb::BatchGetUsersResponse& resp) {
        for (const auto& id : req.ids()) {
          if (id == "u7") resp.add_results()->mutable_error()->set_code(upb::ErrUserNotFound);
          else resp.add_results()->mutable_user()->set_id(id);
        }
        return grpc::Status::OK;
      });
  auto rx = OnCoroutine([](const app::Ctx& c) { return users::AsyncBatchGetUsers(c, Names("u", 0, 120)); });
  auto results = ReadAll(rx);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) EXPECT_FALSE(r.err);
  std::vector<std::string> expected = Names("u", 0, 120);
  expected.erase(expected.begin() + 7);
  EXPECT_EQ(Ids(results), expected);
  auto reqs = stack.backend().Requests<upb::BatchGetUsersRequest>(kBatchGetUsers);
  ASSERT_EQ(reqs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const int from = static_cast<int>(i) * 50;
    EXPECT_EQ(std::vector<std::string>(reqs[i].ids().begin(), reqs[i].ids().end()), Names("u", from, std::min(from + 50, 120)));
  }

  // No ids: closed at once, nothing asked.
  auto none = OnCoroutine([](const app::Ctx& c) { return users::AsyncBatchGetUsers(c, {}); });
  EXPECT_EQ(none.Receive(rt::Fiber::Thread()), std::nullopt);
  EXPECT_EQ(stack.backend().Calls(kBatchGetUsers).size(), 3u);

  // Organizations, the second chunk failing: its error is the last result.
  stack.backend().On<opb::BatchGetOrganizationByOrganizationIdsRequest, opb::BatchGetOrganizationByOrganizationIdsResponse>(
      kBatchGetOrgs, [](const opb::BatchGetOrganizationByOrganizationIdsRequest& req,
                        opb::BatchGetOrganizationByOrganizationIdsResponse& resp) {
        if (req.organization_ids(0) != "o0") return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down");
        for (const auto& id : req.organization_ids()) (*resp.mutable_organizations())[id].set_id(id);
        return grpc::Status::OK;
      });
  auto orgs_rx = OnCoroutine([](const app::Ctx& c) { return users::AsyncBatchGetOrgs(c, Names("o", 0, 120)); });
  auto orgs = ReadAll(orgs_rx);
  ASSERT_EQ(orgs.size(), 2u);
  EXPECT_FALSE(orgs[0].err);
  std::set<std::string> got;
  for (const auto& o : orgs[0].orgs) got.insert(o.id());
  const auto first_chunk = Names("o", 0, 50);
  EXPECT_EQ(got, std::set<std::string>(first_chunk.begin(), first_chunk.end()));
  ASSERT_TRUE(orgs[1].err);
  EXPECT_EQ(orgs[1].err->status().code, BackendCode::Unavailable);
  auto org_reqs = stack.backend().Requests<opb::BatchGetOrganizationByOrganizationIdsRequest>(kBatchGetOrgs);
  ASSERT_EQ(org_reqs.size(), 2u);
  EXPECT_EQ(org_reqs[1].organization_ids_size(), 50);
  EXPECT_EQ(org_reqs[1].organization_ids(0), "o50");
  ExpectAllEnded();
}

TEST_F(Fanout, AnExceptionInAProducerReachesItsConsumerAsAnError) {
  auto rx = OnCoroutine([](const app::Ctx& c) {
    return users::StartProducer<users::ListUserResult>(c, "Thrower", [](const app::Ctx& pc, auto& out) {
      users::ListUserResult page;
      page.users.emplace_back().set_id("u0");
      ASSERT_TRUE(out.Send(pc.fiber(), std::move(page)));
      throw std::runtime_error("boom");
    });
  });
  auto results = ReadAll(rx);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(Ids(results), std::vector<std::string>{"u0"});
  ASSERT_TRUE(results[1].err);
  EXPECT_EQ(results[1].err->Text(), "Thrower failed: boom");
  ExpectAllEnded();
}

TEST_F(Fanout, BatchUpsertUsersCreatedThenUpdatedChunkByChunk) {
  std::vector<upb::User> input;
  for (int i = 0; i < 60; ++i) input.emplace_back().set_name("n" + std::to_string(i));
  stack.backend().On<upb::BatchUpsertUsersRequest, upb::BatchUpsertUsersResponse>(
      kUpsertUsers, [](const upb::BatchUpsertUsersRequest& req, upb::BatchUpsertUsersResponse& resp) {
        if (req.users_size() == 50) {
          // Listed updated first, so that the order of the answer's lists shows.
          for (int i = 0; i < 10; ++i) resp.add_update_users()->set_id("upd" + std::to_string(i));
          for (int i = 0; i < 40; ++i) resp.add_create_users()->set_id("new" + std::to_string(i));
        } else {
          for (int i = 0; i < req.users_size(); ++i) resp.add_create_users()->set_id("more" + std::to_string(i));
        }
        return grpc::Status::OK;
      });
  auto ids = users::BatchUpsertUsers(ctx, input);
  ASSERT_TRUE(ids) << ids.error().Text();
  std::vector<std::string> expected = Names("new", 0, 40);
  for (auto part : {Names("upd", 0, 10), Names("more", 0, 10)}) expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(*ids, expected);
  auto reqs = stack.backend().Requests<upb::BatchUpsertUsersRequest>(kUpsertUsers);
  ASSERT_EQ(reqs.size(), 2u);
  ASSERT_EQ(reqs[0].users_size(), 50);
  ASSERT_EQ(reqs[1].users_size(), 10);
  EXPECT_EQ(reqs[0].users(0).name(), "n0");
  EXPECT_EQ(reqs[1].users(0).name(), "n50");
  EXPECT_EQ(reqs[1].users(9).name(), "n59");

  // A failed chunk ends the writing with its error.
  stack.backend().Reset();
  stack.backend().On<upb::BatchUpsertUsersRequest, upb::BatchUpsertUsersResponse>(
      kUpsertUsers, [](const upb::BatchUpsertUsersRequest& req, upb::BatchUpsertUsersResponse& resp) {
        if (req.users(0).name() == "n50") return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down");
        resp.add_create_users()->set_id("x");
        return grpc::Status::OK;
      });
  input.resize(120);
  auto failed = users::BatchUpsertUsers(ctx, input);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status().code, BackendCode::Unavailable);
  EXPECT_EQ(stack.backend().Calls(kUpsertUsers).size(), 2u);

  // Nothing to write, nothing asked.
  auto none = users::BatchUpsertUsers(ctx, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(stack.backend().Calls(kUpsertUsers).size(), 2u);
}

TEST_F(Fanout, BatchCreateOrgsSendsTheCreateFieldsAndJoinsFailedEntries) {
  std::vector<opb::Organization> input;
  for (int i = 0; i < 60; ++i) {
    opb::Organization& o = input.emplace_back();
    const std::string n = std::to_string(i);
    o.set_id("ignored" + n);
    o.set_name("org" + n);
    o.set_description("d" + n);
    o.set_level(3);
    o.mutable_create_time()->set_seconds(100);
    o.set_create_by("7");
    o.add_organization_path("p");
    o.mutable_extension()->set_outer_id("out" + n);
    o.set_is_deleted(true);
    o.set_full_name("full" + n);
    o.set_display_order(4);
    o.set_pid("pid" + n);
    o.set_user_pool_id("pool");
    o.set_update_by("8");
    o.set_is_enabled(true);
    o.set_code("c" + n);
  }
  stack.backend().On<opb::BatchCreateOrganizationRequest, opb::BatchCreateOrganizationResponse>(
      kCreateOrgs, [](const opb::BatchCreateOrganizationRequest& req, opb::BatchCreateOrganizationResponse& resp) {
        if (req.organizations(0).name() == "org0") {
          for (const auto& o : req.organizations()) resp.add_organizations()->set_id("id-" + o.name());
          return grpc::Status::OK;
        }
        (*resp.mutable_error_messages())["org57"].set_localized_message("parent not found");
        (*resp.mutable_error_messages())["org52"].set_localized_message("name taken");
        return grpc::Status::OK;
      });
  auto failed = users::BatchCreateOrgs(ctx, input);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "org52:name taken; org57:parent not found");

  auto reqs = stack.backend().Requests<opb::BatchCreateOrganizationRequest>(kCreateOrgs);
  ASSERT_EQ(reqs.size(), 2u);
  ASSERT_EQ(reqs[0].organizations_size(), 50);
  ASSERT_EQ(reqs[1].organizations_size(), 10);
  opb::CreateOrganizationRequest expected;
  expected.set_name("org51");
  expected.set_description("d51");
  expected.set_pid("pid51");
  expected.mutable_extension()->set_outer_id("out51");
  expected.set_user_pool_id("pool");
  expected.set_full_name("full51");
  expected.set_create_by("7");
  expected.set_code("c51");
  EXPECT_EQ(reqs[1].organizations(1).DebugString(), expected.DebugString());

  // Every chunk created: the ids of the created organizations, in order.
  input.resize(50);
  auto ids = users::BatchCreateOrgs(ctx, input);
  ASSERT_TRUE(ids) << ids.error().Text();
  ASSERT_EQ(ids->size(), 50u);
  EXPECT_EQ(ids->front(), "id-org0");
  EXPECT_EQ(ids->back(), "id-org49");
}

}  // namespace
}  // namespace ubff
