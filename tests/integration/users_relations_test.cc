// Relation records completed from the organization, user and group services.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "http/record_json.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/org/organization.pb.h"
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/group.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"
#include "qix/svc/user/user_org_rel.pb.h"
#include "shared/user_relations.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace org = qix::svc::org;
namespace user = qix::svc::user;
using testsupport::FakeBackend;
using testsupport::TestStack;

// The fake backend looks up handlers by the full method path, so these must match the path of the
// generated stubs exactly; any mismatch is answered UNIMPLEMENTED.
constexpr const char* kGetOrg = "/qix.svc.org.OrganizationService/GetOrganizationById";
constexpr const char* kBatchOrgs = "/qix.svc.org.OrganizationService/BatchGetOrganizationByOrganizationIds";
constexpr const char* kBatchUsers = "/qix.svc.user.UserService/BatchGetUsers";
constexpr const char* kGetGroup = "/qix.svc.user.GroupService/GetGroup";
constexpr const char* kUserOrgs = "/qix.svc.user.UserOrganizationRelationService/GetUserOrganizations";

// Turns a whole list into one string, so a single comparison also covers element order, explicit
// nulls and fields that are left out.
template <class T>
std::string AsJson(const std::vector<T>& items) {
  boost::json::array a;
  for (const auto& i : items) a.push_back(rec::ToJson(i));
  return boost::json::serialize(a);
}

// gtest builds a new fixture for each test, so staged handlers and recorded calls do not carry
// over from one test to the next.
struct Relations : ::testing::Test {
  TestStack stack;
  http::RequestContext rc;
  // Must stay declared after stack and rc: members are initialized in declaration order and this
  // one uses both.
  app::Ctx ctx{stack.svc(), rc, logging::Logger(), nullptr};

  // Organizations a (root) > b > c, and d; "broken" cannot be read. The batch read never knows b.
  void StageOrganizations() {
    stack.backend().On<org::GetOrganizationByIdRequest, org::GetOrganizationByIdResponse>(
        kGetOrg, [](const auto& req, auto& resp) {
          // Only this id fails. An id with no path staged below still succeeds, with an empty
          // path.
          if (req.id() == "broken") return FakeBackend::Error(2, 50000, "down");
          auto* o = resp.mutable_organization();
          o->set_id(req.id());
          // The path runs from the root down to the organization itself, so c gives a, b, c.
          if (req.id() == "c")
            for (auto id : {"a", "b", "c"}) o->add_organization_path(id);
          if (req.id() == "d") o->add_organization_path("d");
          return grpc::Status::OK;
        });
    stack.backend().On<org::BatchGetOrganizationByOrganizationIdsRequest, org::BatchGetOrganizationByOrganizationIdsResponse>(
        kBatchOrgs, [](const auto& req, auto& resp) {
          for (const auto& id : req.organization_ids()) {
            // The call still succeeds without b, so the code under test sees a partial answer and
            // not an error.
            if (id == "b") continue;
            auto& o = (*resp.mutable_organizations())[id];
            o.set_id(id);
            // Name and code both end in the id ("Org c", "code-c"), which lets a test derive one
            // from the other.
            o.set_name("Org " + id);
            o.set_code("code-" + id);
          }
          return grpc::Status::OK;
        });
  }
};

TEST_F(Relations, NamePathsInPathOrderAndNullWhereTheyCannotBeRead) {
  StageOrganizations();
  // The path of c is a, b, c; the batch answers for a and c only, which leaves two names in path
  // order.
  auto path = users::GetOrganizationNamePath(ctx, "c");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (std::vector<std::string>{"Org a", "Org c"}));  // an id the batch misses is skipped

  // The two trailing flags are is_primary and is_leader, set on different items so that a mix-up
  // would show in the JSON.
  std::vector<users::RelationOrganization> items{{"c", std::nullopt, true, false}, {"broken", std::nullopt, false, true}};
  users::RelationOrganizations(ctx, items);
  // A flag that is false is omitted, while a name path that could not be read is written as null.
  // The failure of one item leaves the other completed.
  EXPECT_EQ(AsJson(items),
            R"([{"organization_id":"c","organization_name_path":["Org a","Org c"],"is_primary":true},)"
            R"({"organization_id":"broken","organization_name_path":null,"is_leader":true}])");
}

TEST_F(Relations, MembersAreCompletedAndAVanishedOneKeepsItsId) {
  stack.backend().On<user::BatchGetUsersRequest, user::BatchGetUsersResponse>(kBatchUsers, [](const auto& req, auto& resp) {
    for (const auto& id : req.ids()) {
      auto* r = resp.add_results();
      if (id == "gone") {
        // The error sits in this one result while the call as a whole returns OK, so the other
        // users still arrive.
        r->mutable_error()->set_code(user::ErrUserNotFound);
        continue;
      }
      r->mutable_user()->set_id(id);
      r->mutable_user()->set_name("name-" + id);
    }
    return grpc::Status::OK;
  });
  // Builds an item that holds just an id and the leader flag; whatever else the assertions find
  // must come from RelationUsers.
  auto member = [](std::string id, bool leader) {
    users::User u;
    u.id = std::move(id);
    return users::RelationUser{u, false, leader};
  };
  std::vector<users::RelationUser> items{member("7", true), member("gone", false)};
  users::RelationUsers(ctx, items);
  // Stops the test here if the size is wrong, since the indexing below would then be out of
  // bounds.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].user->name, "name-7");
  EXPECT_TRUE(items[0].is_leader);
  EXPECT_TRUE(items[0].user->login_info);  // completed users carry their last login
  EXPECT_EQ(items[1].user->id, "gone");
  EXPECT_EQ(items[1].user->name, "");

  std::vector<users::RelationUser> none;
  users::RelationUsers(ctx, none);
  // The one call counted is that of the first RelationUsers above.
  EXPECT_EQ(stack.backend().Calls(kBatchUsers).size(), 1u);  // an empty list asks nothing

  // Staging a method again replaces its handler but keeps the recorded calls. The items still hold
  // the two members from before, so the list has something to lose.
  stack.backend().On<user::BatchGetUsersRequest, user::BatchGetUsersResponse>(
      kBatchUsers, [](const auto&, auto&) { return FakeBackend::Error(2, 50000, "down"); });
  users::RelationUsers(ctx, items);
  EXPECT_TRUE(items.empty());  // the users cannot be read: no members rather than bare ids
}

TEST_F(Relations, GroupsGetNameAndTypeOrStayAsTheyAre) {
  stack.backend().On<user::GetGroupRequest, user::GetGroupResponse>(kGetGroup, [](const auto& req, auto& resp) {
    // g2 takes this path, so one list covers both a group that is found and one that is not.
    if (req.id() != "g1") return FakeBackend::Error(1, 40001, "no such group");
    resp.mutable_group()->set_id("g1");
    resp.mutable_group()->set_name("ops");
    resp.mutable_group()->set_display_name("Operations");
    resp.mutable_group()->set_group_type(user::Dynamic);
    return grpc::Status::OK;
  });
  std::vector<users::RelationGroup> items{{"g1", "", 0}, {"g2", "", 0}};
  users::RelationGroups(ctx, items);
  // For g1 the display name "Operations" is used, not the name "ops". g2 keeps its empty name,
  // which is left out, and its type 0, which is written.
  EXPECT_EQ(AsJson(items),
            R"([{"group_id":"g1","group_name":"Operations","group_type":1},{"group_id":"g2","group_type":0}])");
}

TEST_F(Relations, AUsersOrganizationCodesAndNamesAreAligned) {
  StageOrganizations();
  stack.backend().On<user::GetUserOrganizationsRequest, user::GetUserOrganizationsResponse>(
      kUserOrgs, [](const auto& req, auto& resp) {
        if (req.user_id() != "7") return FakeBackend::Error(1, 10001, "user not found");
        for (auto id : {"c", "d"}) resp.add_user_orgs()->set_organization_id(id);
        return grpc::Status::OK;
      });
  auto orgs = users::GetUserRelationOrgs(ctx, "7");
  // Guards the dereferences below: an empty result ends the test here.
  ASSERT_TRUE(orgs);
  ASSERT_EQ(orgs->codes.size(), 2u);
  ASSERT_EQ(orgs->names.size(), 2u);
  // substr(4) drops "Org ", so "Org c" becomes "c" and must pair with "code-c". Deriving the code
  // from the name checks the alignment without fixing whether c or d comes first.
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ("code-" + orgs->names[i].substr(4), orgs->codes[i]);
  // The staged error for any user but 7 must give no result at all, not a result with empty lists.
  EXPECT_FALSE(users::GetUserRelationOrgs(ctx, "8"));
}

}  // namespace
}  // namespace ubff
