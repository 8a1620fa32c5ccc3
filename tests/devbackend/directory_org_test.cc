// OrganizationService and UserOrganizationRelationService of the stand-in directory: the tree
// with paths and levels, memberships with the primary and leader flags, paging totals.
#include <gtest/gtest.h>

#include <functional>

#include "directory_fixture.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"

namespace ubff::directorytest {
namespace {

namespace org = qix::svc::org;
namespace pb = qix::svc::user;

// Drives the organization tree and membership services through gRPC stubs and checks what the
// directory stores after each step. SetUp runs the base set-up first, then builds both stubs on
// its channel. Make creates one organization and returns the server's copy, whose id feeds later
// calls as a parent or membership target. OrgsOf reads a user's memberships back and Flags
// shortens them to ordered strings that compare in one line. Within a test the calls build on each
// other: later expectations count organizations and flags left by earlier steps, so moving a step
// changes the numbers below it.
class DirectoryOrganizations : public DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    orgs_ = org::OrganizationService::NewStub(channel());
    rel_ = pb::UserOrganizationRelationService::NewStub(channel());
  }
  org::OrganizationService::Stub& orgs() { return *orgs_; }
  pb::UserOrganizationRelationService::Stub& rel() { return *rel_; }

  org::Organization Make(const std::string& name, const std::string& pid = {}, const std::string& code = {}) {
    org::BatchCreateOrganizationRequest req;
    auto* o = req.add_organizations();
    o->set_name(name);
    o->set_pid(pid);
    o->set_code(code);
    org::BatchCreateOrganizationResponse resp;
    EXPECT_TRUE(orgs_->BatchCreateOrganization(Context().get(), req, &resp).ok());
    EXPECT_EQ(resp.organizations_size(), 1) << name;
    return resp.organizations_size() == 1 ? resp.organizations(0) : org::Organization();
  }
  std::vector<pb::UserOrg> OrgsOf(const std::string& user) {
    pb::GetUserOrganizationsRequest req;
    req.set_user_id(user);
    pb::GetUserOrganizationsResponse resp;
    EXPECT_TRUE(rel_->GetUserOrganizations(Context().get(), req, &resp).ok());
    return {resp.user_orgs().begin(), resp.user_orgs().end()};
  }
  // "id:P" for a primary membership, "id:L" for a leader, "id:PL" for both.
  static std::vector<std::string> Flags(const std::vector<pb::UserOrg>& orgs) {
    std::vector<std::string> out;
    for (const auto& o : orgs) {
      out.push_back(o.organization_id() + ":" + (o.is_primary() ? "P" : "") + (o.is_leader() ? "L" : ""));
    }
    return out;
  }

 private:
  std::unique_ptr<org::OrganizationService::Stub> orgs_;
  std::unique_ptr<pb::UserOrganizationRelationService::Stub> rel_;
};

// Builds the chain Acme, Engineering, Platform, then adds to it by a mixed batch. The filter cases
// at the end count everything created up to then.
TEST_F(DirectoryOrganizations, TreeKeepsPathsLevelsAndUniqueNames) {
  const auto acme = Make("Acme", "", "acme");
  const auto eng = Make("Engineering", acme.id());
  const auto platform = Make("Platform", eng.id());
  // Levels count from 1 at the root: Acme is 1, Engineering 2, Platform 3. The path runs from the
  // root down to the organization itself, so its length equals the level.
  EXPECT_EQ(acme.level(), 1);
  EXPECT_EQ(platform.level(), 3);
  EXPECT_EQ(platform.pid(), eng.id());
  EXPECT_EQ(std::vector<std::string>(platform.organization_path().begin(), platform.organization_path().end()),
            (std::vector<std::string>{acme.id(), eng.id(), platform.id()}));
  EXPECT_EQ(platform.full_name(), "Acme/Engineering/Platform");
  EXPECT_TRUE(platform.is_enabled());

  org::GetOrganizationByIdRequest get;
  get.set_id(platform.id());
  org::GetOrganizationByIdResponse got;
  ASSERT_TRUE(orgs().GetOrganizationById(Context().get(), get, &got).ok());
  EXPECT_EQ(got.organization().organization_path_size(), 3);
  // The request is reused with an id that was never created; the same id stands for "unknown"
  // throughout these tests.
  get.set_id("424242");
  EXPECT_TRUE(HasError(orgs().GetOrganizationById(Context().get(), get, &got), org::OrganizationIsNotFound, 30001));

  // A batch creates what it can and names each failed entry.
  org::BatchCreateOrganizationRequest batch;
  // In order: Web is new; Platform repeats a sibling under Engineering; Lost has an unknown
  // parent; the fourth has no name; Sales reuses Acme's code; the last Platform has a different
  // parent and so is allowed. Empty codes do not clash with each other, otherwise Web would fail
  // too.
  for (const auto& [name, pid, code] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"Web", eng.id(), ""},
                                                                      {"Platform", eng.id(), ""},
                                                                      {"Lost", "424242", ""},
                                                                      {"", acme.id(), ""},
                                                                      {"Sales", acme.id(), "acme"},
                                                                      {"Platform", acme.id(), ""}}) {
    auto* o = batch.add_organizations();
    o->set_name(name);
    o->set_pid(pid);
    o->set_code(code);
  }
  org::BatchCreateOrganizationResponse created;
  // The call returns OK although four entries fail, so callers must read error_messages. The zh-CN
  // context picks the language of the localized message checked below.
  ASSERT_TRUE(orgs().BatchCreateOrganization(Context("zh-CN").get(), batch, &created).ok());
  // The total counts the entries sent: 2 created plus 4 refused make 6.
  EXPECT_EQ(created.total(), 6);
  EXPECT_EQ(created.success(), 2);  // Web, and Platform under Acme (names are unique among siblings)
  ASSERT_EQ(created.error_messages_size(), 4);
  // Errors are keyed by the entry's name. Two entries are called Platform, but one of them
  // succeeds, so the key can only mean the one under Engineering.
  EXPECT_EQ(created.error_messages().at("Platform").sub_code(), org::OrganizationNameIsExists);
  EXPECT_EQ(created.error_messages().at("Lost").sub_code(), org::ParentOrganizationIsNotFound);
  // An entry without a name is keyed by its zero-based position, so the fourth one becomes #3.
  EXPECT_EQ(created.error_messages().at("#3").sub_code(), org::RequestOrganizationNameIsRequired);
  EXPECT_EQ(created.error_messages().at("Sales").sub_code(), org::OrganizationCodeIsExists);
  // The message quotes the missing parent id, not the name of the entry.
  EXPECT_EQ(created.error_messages().at("Lost").localized_message(), "上级组织424242不存在");

  org::BatchGetOrganizationByOrganizationIdsRequest some;
  some.add_organization_ids(acme.id());
  some.add_organization_ids("424242");
  org::BatchGetOrganizationByOrganizationIdsResponse found;
  ASSERT_TRUE(orgs().BatchGetOrganizationByOrganizationIds(Context().get(), some, &found).ok());
  // An unknown id is left out of the result map and does not fail the call, so two ids asked for
  // give one organization.
  EXPECT_EQ(found.organizations_size(), 1);
  EXPECT_EQ(found.organizations().at(acme.id()).name(), "Acme");

  // Five organizations exist by now: Acme, Engineering, Web and two called Platform. The page
  // field is the number of rows returned and total the number of matches before paging, so offset
  // 4 with limit 2 leaves one row of a total of 5. The pid filter finds the two direct children of
  // Engineering, the name filter finds both Platforms, and nothing is disabled.
  struct Case {
    std::function<void(org::ListOrganizationByFilterRequest&)> set;
    size_t page;
    int64_t total;
  } cases[] = {
      {[](auto&) {}, 5, 5},
      {[](auto& r) { r.mutable_paging_config()->set_offset(4), r.mutable_paging_config()->set_limit(2); }, 1, 5},
      {[&](auto& r) { r.mutable_filter()->set_pid(eng.id()); }, 2, 2},
      {[](auto& r) { r.mutable_filter()->set_name("Platform"); }, 2, 2},
      {[](auto& r) { r.mutable_filter()->set_code("acme"); }, 1, 1},
      {[](auto& r) { r.mutable_filter()->mutable_is_enabled()->set_value(false); }, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A fresh request for each case keeps one case's filter or paging out of the next.
    org::ListOrganizationByFilterRequest req;
    cases[i].set(req);
    org::ListOrganizationByFilterResponse resp;
    ASSERT_TRUE(orgs().ListOrganizationByFilter(Context().get(), req, &resp).ok());
    EXPECT_EQ(static_cast<size_t>(resp.organizations_size()), cases[i].page) << i;
    EXPECT_EQ(resp.total(), cases[i].total) << i;
  }
}

// Follows alice and bob through one long series of membership changes. Each expected flag string
// is the state the next call starts from.
TEST_F(DirectoryOrganizations, MembershipsKeepOnePrimaryAndTheirLeaders) {
  const auto acme = Make("Acme");
  const auto eng = Make("Engineering", acme.id());
  const auto sales = Make("Sales", acme.id());
  const std::string alice = CreateUser("alice");
  const std::string bob = CreateUser("bob");
  google::protobuf::Empty empty;

  pb::ChangeUserOrganizationsRequest change;
  change.set_user_id(alice);
  // The first element spells out std::pair so that the list's element type can be deduced; the
  // second is converted to it. Both entries ask to be primary, which the call refuses.
  for (const auto& [id, primary] : {std::pair{eng.id(), true}, {sales.id(), true}}) {
    auto* m = change.add_user_orgs();
    m->set_organization_id(id);
    m->set_is_primary(primary);
  }
  EXPECT_TRUE(HasError(rel().ChangeUserOrganizations(Context().get(), change, &empty), pb::ErrWrongParams, 30001));
  // The double primary is cleared before the unknown organization goes in, so the next refusal has
  // a single cause.
  change.mutable_user_orgs(1)->set_is_primary(false);
  change.mutable_user_orgs(1)->set_organization_id("424242");
  EXPECT_TRUE(HasError(rel().ChangeUserOrganizations(Context().get(), change, &empty), pb::ErrOrgNotFound, 30001));
  change.mutable_user_orgs(1)->set_organization_id(sales.id());
  ASSERT_TRUE(rel().ChangeUserOrganizations(Context().get(), change, &empty).ok());
  // The memberships come back in the order of the request. A membership with neither flag ends in
  // a bare colon.
  EXPECT_EQ(Flags(OrgsOf(alice)), (std::vector<std::string>{eng.id() + ":P", sales.id() + ":"}));

  // Only the flag whose message is present changes; a new primary takes the flag from the old one.
  pb::UpdateUserOrganizationRequest update;
  update.set_user_id(alice);
  update.set_organization_id(sales.id());
  update.mutable_update_primary()->set_is_primary(true);
  ASSERT_TRUE(rel().UpdateUserOrganization(Context().get(), update, &empty).ok());
  // Engineering loses the flag in the same call that gives it to Sales, and the order of the list
  // stays the same.
  EXPECT_EQ(Flags(OrgsOf(alice)), (std::vector<std::string>{eng.id() + ":", sales.id() + ":P"}));
  // Dropping the primary message leaves a request that speaks of the leader flag alone, so Sales
  // keeps its P and becomes PL.
  update.clear_update_primary();
  update.mutable_update_leader()->set_is_leader(true);
  ASSERT_TRUE(rel().UpdateUserOrganization(Context().get(), update, &empty).ok());
  EXPECT_EQ(Flags(OrgsOf(alice)), (std::vector<std::string>{eng.id() + ":", sales.id() + ":PL"}));
  // Bob does not belong to Sales yet. Updating a missing membership is refused and does not create
  // one.
  update.set_user_id(bob);
  EXPECT_TRUE(
      HasError(rel().UpdateUserOrganization(Context().get(), update, &empty), pb::ErrUserRelationNotFound, 30001));

  pb::AddOrganizationUsersRequest add;
  add.set_organization_id(sales.id());
  add.add_user_ids(bob);
  add.add_user_ids("424242");
  EXPECT_TRUE(HasError(rel().AddOrganizationUsers(Context().get(), add, &empty), pb::ErrUserNotFound, 10001));
  // One unknown user fails the whole call: bob was listed before it and still was not added.
  EXPECT_TRUE(OrgsOf(bob).empty());
  add.mutable_user_ids()->RemoveLast();
  ASSERT_TRUE(rel().AddOrganizationUsers(Context().get(), add, &empty).ok());

  pb::ChangeOrganizationLeadersRequest leaders;
  leaders.set_organization_id(sales.id());
  leaders.add_user_ids(bob);
  // The call replaces the set of leaders. Bob gains the flag, and alice, who is not in the list,
  // loses hers but stays a member with her primary flag.
  ASSERT_TRUE(rel().ChangeOrganizationLeaders(Context().get(), leaders, &empty).ok());
  EXPECT_EQ(Flags(OrgsOf(alice)).back(), sales.id() + ":P");
  // Bob has no P: a membership made by AddOrganizationUsers is not primary, even when it is the
  // user's first.
  EXPECT_EQ(Flags(OrgsOf(bob)), std::vector<std::string>{sales.id() + ":L"});
  // Bob is a member of Sales but not of Engineering, and a leader must already be a member.
  leaders.set_organization_id(eng.id());
  EXPECT_TRUE(
      HasError(rel().ChangeOrganizationLeaders(Context().get(), leaders, &empty), pb::ErrUserRelationNotFound, 30001));

  // Moving takes the primary flag along to the first new organization.
  pb::MoveOrganizationUsersRequest move;
  move.set_old_org_id(sales.id());
  move.add_user_ids(alice);
  move.add_new_org_ids(acme.id());
  move.add_new_org_ids(eng.id());
  ASSERT_TRUE(rel().MoveOrganizationUsers(Context().get(), move, &empty).ok());
  // Alice was already in Engineering, so that membership stays in its place and is not doubled.
  // Sales is gone, and Acme is appended with the primary flag that Sales had.
  EXPECT_EQ(Flags(OrgsOf(alice)), (std::vector<std::string>{eng.id() + ":", acme.id() + ":P"}));

  pb::DeleteOrganizationUsersRequest remove;
  remove.set_organization_id(eng.id());
  remove.add_user_ids(alice);
  remove.add_user_ids(bob);  // not a member: left alone
  ASSERT_TRUE(rel().DeleteOrganizationUsers(Context().get(), remove, &empty).ok());
  EXPECT_EQ(Flags(OrgsOf(alice)), std::vector<std::string>{acme.id() + ":P"});
  // Bob was neither moved nor removed, so his leadership of Sales has survived both calls.
  EXPECT_EQ(Flags(OrgsOf(bob)), std::vector<std::string>{sales.id() + ":L"});
}

TEST_F(DirectoryOrganizations, OrganizationUsersDirectOrWithTheSubtree) {
  const auto acme = Make("Acme");
  const auto eng = Make("Engineering", acme.id());
  const auto web = Make("Web", eng.id());
  const std::string a = CreateUser("a");
  const std::string b = CreateUser("b");
  const std::string c = CreateUser("c");
  const std::string d = CreateUser("d");
  google::protobuf::Empty empty;
  // A failed ASSERT returns from this lambda alone, not from the test, so the steps after a failed
  // join would still run.
  const auto join = [&](const std::string& org_id, const std::vector<std::string>& users) {
    pb::AddOrganizationUsersRequest add;
    add.set_organization_id(org_id);
    for (const auto& u : users) add.add_user_ids(u);
    ASSERT_TRUE(rel().AddOrganizationUsers(Context().get(), add, &empty).ok());
  };
  join(acme.id(), {a});
  join(eng.id(), {b, c});
  // User c now belongs to both Engineering and Web, so the subtree listings must count c once.
  join(web.id(), {c, d});

  // With direct set, the organization's own members are listed; without it, those of its
  // descendants too. Acme's subtree has five memberships but four distinct users: a, b, c, d.
  // Offset 1 and limit 2 cut that to b and c while the total stays 4.
  struct Case {
    std::string org;
    bool direct;
    uint64_t offset, limit;
    std::vector<std::string> page;
    int64_t total;
  } cases[] = {
      {acme.id(), true, 0, 20, {a}, 1},    {acme.id(), false, 0, 20, {a, b, c, d}, 4},
      {acme.id(), false, 1, 2, {b, c}, 4}, {eng.id(), false, 0, 20, {b, c, d}, 3},
      {web.id(), true, 0, 20, {c, d}, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    pb::GetOrganizationUsersRequest req;
    req.set_organization_id(cases[i].org);
    req.set_direct(cases[i].direct);
    req.mutable_paging_config()->set_offset(cases[i].offset);
    req.mutable_paging_config()->set_limit(cases[i].limit);
    pb::GetOrganizationUsersResponse resp;
    ASSERT_TRUE(rel().GetOrganizationUsers(Context().get(), req, &resp).ok());
    std::vector<std::string> ids;
    for (const auto& m : resp.org_users()) ids.push_back(m.user_id());
    // The vectors are compared as they are, so the order of the listing is checked along with its
    // content.
    EXPECT_EQ(ids, cases[i].page) << i;
    EXPECT_EQ(resp.total(), cases[i].total) << i;
  }

  // A deleted user leaves its organizations.
  pb::DeleteUsersRequest del;
  del.add_ids(c);
  pb::DeleteUsersResponse deleted;
  ASSERT_TRUE(pb::UserService::NewStub(channel())->DeleteUsers(Context().get(), del, &deleted).ok());
  pb::GetOrganizationUsersRequest req;
  // The direct field is left unset, which lists the subtree: a, b and d remain, hence 3. A direct
  // listing of Acme would give 1.
  req.set_organization_id(acme.id());
  pb::GetOrganizationUsersResponse resp;
  ASSERT_TRUE(rel().GetOrganizationUsers(Context().get(), req, &resp).ok());
  EXPECT_EQ(resp.total(), 3);
  pb::GetUserOrganizationsRequest of_c;
  of_c.set_user_id(c);
  pb::GetUserOrganizationsResponse none;
  // Asking for a deleted user's organizations is an error, not an empty list.
  EXPECT_TRUE(HasError(rel().GetUserOrganizations(Context().get(), of_c, &none), pb::ErrUserNotFound, 10001));
}

}  // namespace
}  // namespace ubff::directorytest
