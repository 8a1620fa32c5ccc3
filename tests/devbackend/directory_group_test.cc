// GroupService and UserGroupRelationService of the stand-in directory: static and dynamic groups,
// rules evaluated over the users' attributes, paging totals.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "directory_fixture.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"

namespace ubff::directorytest {
namespace {

namespace pb = qix::svc::user;

// Turns proto JSON into a rule tree. A text that does not parse fails the test but still returns a
// node, so the caller goes on. Parsing checks only the message's shape; whether a key or operator
// makes sense is left to the service, which lets the tests send rules it must refuse.
pb::AstNode Rule(const std::string& json) {
  pb::AstNode node;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &node).ok()) << json;
  return node;
}

class DirectoryGroups : public DirectoryTest {
 protected:
  // The channel exists only after the base SetUp, so the stubs have to be made second.
  void SetUp() override {
    DirectoryTest::SetUp();
    groups_ = pb::GroupService::NewStub(channel());
    members_ = pb::UserGroupRelationService::NewStub(channel());
  }
  pb::GroupService::Stub& groups() { return *groups_; }
  pb::UserGroupRelationService::Stub& members() { return *members_; }

  // Returns the status unchecked, so that tests can expect refusals as well as successes. A caller
  // that passes created gets whatever group the response holds, even after a failure.
  grpc::Status Create(const std::string& name, pb::GroupType type, const std::optional<pb::AstNode>& rule,
                      pb::Group* created = nullptr) {
    pb::CreateGroupRequest req;
    req.mutable_group()->set_name(name);
    req.mutable_group()->set_group_type(type);
    // Touching mutable_rule would mark the rule as present even if it stayed empty, so it is left
    // alone when no rule is given.
    if (rule) *req.mutable_group()->mutable_rule() = *rule;
    pb::CreateGroupResponse resp;
    auto status = groups_->CreateGroup(Context().get(), req, &resp);
    if (created != nullptr) *created = resp.group();
    return status;
  }
  // For rules that must be accepted: a refusal fails the test here, and the id returned is then
  // not a usable group.
  std::string Dynamic(const std::string& name, const std::string& rule_json) {
    pb::Group g;
    const auto status = Create(name, pb::Dynamic, Rule(rule_json), &g);
    EXPECT_TRUE(status.ok()) << name << ": " << status.error_message();
    return g.id();
  }
  // Returns the ids in the order of the response, which the tests compare exactly. The total comes
  // from the service and may exceed the number of ids when the request is paged.
  std::vector<std::string> Members(const std::string& group, int64_t* total = nullptr,
                                   const std::function<void(pb::GetGroupUsersByConditionRequest&)>& set = {}) {
    pb::GetGroupUsersByConditionRequest req;
    req.set_group_id(group);
    // The callback runs after the group id is set and can add paging or filters; an empty
    // std::function must not be called, hence the test.
    if (set) set(req);
    pb::GetGroupUsersByConditionResponse resp;
    const auto status = members_->GetGroupUsersByCondition(Context().get(), req, &resp);
    EXPECT_TRUE(status.ok()) << status.error_message();
    if (total != nullptr) *total = resp.total();
    return {resp.user_ids().begin(), resp.user_ids().end()};
  }
  // Changes one field through the update mask, so path must name the field that set writes. A
  // failed ASSERT ends this helper only, not the test that called it.
  void Update(const std::string& user, const std::function<void(pb::User&)>& set, const std::string& path) {
    pb::UpdateUserRequest req;
    req.set_id(user);
    set(*req.mutable_update_user());
    req.mutable_field_mask()->add_paths(path);
    pb::UpdateUserResponse resp;
    ASSERT_TRUE(pb::UserService::NewStub(channel())->UpdateUser(Context().get(), req, &resp).ok());
  }

 private:
  std::unique_ptr<pb::GroupService::Stub> groups_;
  std::unique_ptr<pb::UserGroupRelationService::Stub> members_;
};

// Gives three users attributes that differ just enough to tell the operators apart: alice and
// carol are employed, bob is in Hangzhou, alice and bob share a mail domain in different case, and
// carol alone is in the organization. Each rule then has to select an exact list.
TEST_F(DirectoryGroups, DynamicRulesHoldOverUserAttributes) {
  const std::string alice = CreateUser("alice", "Passw0rd!", "alice@example.com", "13800000001");
  const std::string bob = CreateUser("bob", "Passw0rd!", "bob@Example.COM");
  const std::string carol = CreateUser("carol", "Passw0rd!", "carol@example.org");
  Update(
      alice, [](pb::User& u) { u.set_employ_status(pb::InEmploy); }, "employ_status");
  Update(
      carol, [](pb::User& u) { u.set_employ_status(pb::InEmploy); }, "employ_status");
  Update(
      bob, [](pb::User& u) { u.set_city("Hangzhou"); }, "city");

  // An organization membership is an attribute too.
  qix::svc::org::BatchCreateOrganizationRequest create_org;
  create_org.add_organizations()->set_name("Acme");
  qix::svc::org::BatchCreateOrganizationResponse org;
  ASSERT_TRUE(qix::svc::org::OrganizationService::NewStub(channel())
                  ->BatchCreateOrganization(Context().get(), create_org, &org)
                  .ok());
  // The organization's id is assigned by the service, so the rule that uses it can only be put
  // together after this point.
  const std::string acme = org.organizations(0).id();
  pb::AddOrganizationUsersRequest join;
  join.set_organization_id(acme);
  join.add_user_ids(carol);
  google::protobuf::Empty empty;
  ASSERT_TRUE(pb::UserOrganizationRelationService::NewStub(channel())
                  ->AddOrganizationUsers(Context().get(), join, &empty)
                  .ok());

  // Kept as a string because it is used twice, once alone and once inside a "not".
  const std::string in_acme =
      R"({"compare":{"key":"organization_id","operator":"Equal","value":{"stringValue":")" + acme + R"("}}})";
  struct Case {
    std::string rule;
    std::vector<std::string> members;
  } cases[] = {
      {R"({"compare":{"key":"name","operator":"Equal","value":{"stringValue":"bob"}}})", {bob}},
      {R"({"compare":{"key":"user.user.name","operator":"NotEqual","value":{"stringValue":"bob"}}})", {alice, carol}},
      {R"({"compare":{"key":"email","operator":"Like","value":{"stringValue":"@EXAMPLE.com"}}})", {alice, bob}},
      {R"({"compare":{"key":"email","operator":"NotLike","value":{"stringValue":"example.com"}}})", {carol}},
      {R"({"compare":{"key":"employ_status","operator":"Equal","value":{"int64Value":"1"}}})", {alice, carol}},
      {R"({"compare":{"key":"employ_status","operator":"Less","value":{"int32Value":1}}})", {bob}},
      {R"({"compare":{"key":"name","operator":"In","value":{"listValue":{"values":[{"stringValue":"alice"},{"stringValue":"carol"}]}}}})",
       {alice, carol}},
      {R"({"compare":{"key":"city","operator":"NotIn","value":{"listValue":{"values":[{"stringValue":"Hangzhou"}]}}}})",
       {alice, carol}},
      {R"({"and":{"astNodes":[{"compare":{"key":"email","operator":"Like","value":{"stringValue":"example.com"}}},
                              {"compare":{"key":"employ_status","operator":"Equal","value":{"int32Value":1}}}]}})",
       {alice}},
      {R"({"or":{"astNodes":[{"compare":{"key":"phone","operator":"Equal","value":{"stringValue":"13800000001"}}},
                             {"compare":{"key":"city","operator":"Equal","value":{"stringValue":"Hangzhou"}}}]}})",
       {alice, bob}},
      {R"({"not":{"astNode":{"compare":{"key":"name","operator":"Equal","value":{"stringValue":"alice"}}}}})",
       {bob, carol}},
      {R"({"and":{}})", {alice, bob, carol}},
      {R"({"or":{}})", {}},
      {in_acme, {carol}},
      {R"({"not":{"astNode":)" + in_acme + "}}", {alice, bob}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Group names must be unique, so the case's index is made part of the name.
    const std::string group = Dynamic("dynamic-" + std::to_string(i), cases[i].rule);
    // Starting at -1 keeps an unfilled total from passing for the rule that matches nobody, where
    // 0 is expected.
    int64_t total = -1;
    EXPECT_EQ(Members(group, &total), cases[i].members) << cases[i].rule;
    EXPECT_EQ(total, static_cast<int64_t>(cases[i].members.size())) << cases[i].rule;
  }

  // Members follow the users' attributes as they change, and a user's groups include dynamic ones.
  const std::string hangzhou =
      Dynamic("hangzhou", R"({"compare":{"key":"city","operator":"Equal","value":{"stringValue":"Hangzhou"}}})");
  // The group already exists when alice moves, and nothing touches it in between. Finding her in
  // it next to bob shows that membership follows the current attributes, not a list stored at
  // creation.
  Update(
      alice, [](pb::User& u) { u.set_city("Hangzhou"); }, "city");
  EXPECT_EQ(Members(hangzhou), (std::vector<std::string>{alice, bob}));
  pb::GetUserGroupsRequest mine;
  mine.set_user_id(alice);
  // Alice also belongs to several of the groups made in the loop above, so without this filter the
  // total would be more than 1.
  mine.mutable_filter()->add_ids(hangzhou);
  pb::GetUserGroupsResponse groups_of_alice;
  ASSERT_TRUE(members().GetUserGroups(Context().get(), mine, &groups_of_alice).ok());
  EXPECT_EQ(groups_of_alice.total(), 1);
}

// Checks the reported indexes against what the service accepts: every reported column must work as
// a rule key, and rules with unknown keys, unsuitable operators or values, or missing children
// must be refused.
TEST_F(DirectoryGroups, EveryReportedRuleIndexIsUnderstoodAndNothingElse) {
  pb::GetDynamicGroupRuleIndexesResponse indexes;
  ASSERT_TRUE(
      groups().GetDynamicGroupRuleIndexes(Context().get(), pb::GetDynamicGroupRuleIndexesRequest(), &indexes).ok());
  ASSERT_FALSE(indexes.rule_indexes().empty());
  int n = 0;
  for (const auto& index : indexes.rule_indexes()) {
    // The value has to fit the column's type. Proto JSON writes int64 as a string, hence the
    // quoted 1. The next assertion stops the test if a third type appears, since that would
    // otherwise be tried with an integer.
    const std::string value = index.column_type() == "string" ? R"({"stringValue":"x"})" : R"({"int64Value":"1"})";
    ASSERT_TRUE(index.column_type() == "string" || index.column_type() == "int64") << index.column();
    // Each column is tried in its short and its full form; "name" in table "user" of database
    // "user" gives "name" and "user.user.name".
    for (const std::string& key : {index.column(), index.database() + "." + index.table() + "." + index.column()}) {
      const auto rule = Rule(R"({"compare":{"key":")" + key + R"(","operator":"NotEqual","value":)" + value + "}}");
      // The counter keeps the names distinct, so a refusal can't come from a name already in use.
      EXPECT_TRUE(Create("g" + std::to_string(n++), pb::Dynamic, rule).ok()) << key;
    }
  }
  // Each of these parses as a message, even the operator given as the bare number 42, so the
  // refusal has to come from the service. Every entry breaks one rule, described by why, which is
  // printed when the check fails.
  struct Case {
    std::string rule;
    std::string why;
  } refused[] = {
      {R"({"compare":{"key":"password","operator":"Equal","value":{"stringValue":"x"}}})", "unknown key"},
      {R"({"compare":{"key":"user.other.name","operator":"Equal","value":{"stringValue":"x"}}})", "unknown table"},
      {R"({"compare":{"key":"name","operator":"Greater","value":{"stringValue":"x"}}})", "ordering a string"},
      {R"({"compare":{"key":"status","operator":"Like","value":{"int32Value":1}}})", "like on a number"},
      {R"({"compare":{"key":"status","operator":"Equal","value":{"stringValue":"1"}}})", "string for a number"},
      {R"({"compare":{"key":"name","operator":"In","value":{"stringValue":"x"}}})", "in without a list"},
      {R"({"compare":{"key":"name","operator":42,"value":{"stringValue":"x"}}})", "unknown operator"},
      {R"({"and":{"astNodes":[{}]}})", "empty child"},
      {R"({"not":{}})", "not without child"},
  };
  // One name can serve for all entries because none of them may create a group. Were one accepted,
  // the entries after it would meet a taken name as well.
  for (const auto& r : refused) {
    EXPECT_TRUE(HasError(Create("refused", pb::Dynamic, Rule(r.rule)), pb::ErrWrongParams, 30001)) << r.why;
  }
}

// Follows a static group from creation through adding, listing and removing members, then sets it
// beside a dynamic group that bob belongs to as well.
TEST_F(DirectoryGroups, StaticMembersAndGroupRules) {
  const std::string alice = CreateUser("alice");
  const std::string bob = CreateUser("bob");
  pb::Group g;
  ASSERT_TRUE(Create("team", pb::Static, std::nullopt, &g).ok());
  EXPECT_FALSE(g.id().empty());
  EXPECT_TRUE(HasError(Create("team", pb::Static, std::nullopt), pb::ErrGroupNameAlreadyExist, 30001));
  EXPECT_TRUE(HasError(Create("", pb::Static, std::nullopt), pb::ErrGroupNameIsRequired, 30001));
  // A static group may not carry a rule at all, not even the empty "and" that is valid for a
  // dynamic one.
  EXPECT_TRUE(HasError(Create("static-with-rule", pb::Static, Rule(R"({"and":{}})")), pb::ErrWrongParams, 30001));

  google::protobuf::Empty empty;
  pb::CreateGroupUsersRequest add;
  add.set_group_id(g.id());
  add.add_user_ids(bob);
  // No user has this id. It stands after bob, so an add that stored members one by one until the
  // error would leave bob behind, and the empty list below rules that out.
  add.add_user_ids("424242");
  EXPECT_TRUE(HasError(members().CreateGroupUsers(Context().get(), add, &empty), pb::ErrUserNotFound, 10001));
  EXPECT_TRUE(Members(g.id()).empty());  // nothing added
  // Replaces the unknown id in place; the request now holds bob and then alice.
  add.set_user_ids(1, alice);
  ASSERT_TRUE(members().CreateGroupUsers(Context().get(), add, &empty).ok());
  ASSERT_TRUE(members().CreateGroupUsers(Context().get(), add, &empty).ok());  // again: no duplicates
  int64_t total = 0;
  // Alice comes first although bob was added first, so the list follows the users' order and not
  // the order of adding. With a limit of 1 the page holds one id while the total still counts
  // both, which also shows that the repeated add doubled nothing.
  EXPECT_EQ(Members(g.id(), &total, [](auto& r) { r.mutable_paging_config()->set_limit(1); }),
            std::vector<std::string>{alice});
  EXPECT_EQ(total, 2);
  // The name filter ignores case, and unlike the page limit it lowers the total: "BO" leaves bob
  // alone, so 1.
  EXPECT_EQ(Members(g.id(), &total, [](auto& r) { r.mutable_filter()->set_name_fuzzily("BO"); }),
            std::vector<std::string>{bob});
  EXPECT_EQ(total, 1);

  pb::DeleteGroupUsersRequest remove;
  remove.set_group_id(g.id());
  remove.add_user_ids(alice);
  ASSERT_TRUE(members().DeleteGroupUsers(Context().get(), remove, &empty).ok());
  EXPECT_EQ(Members(g.id()), std::vector<std::string>{bob});

  // A dynamic group's members cannot be listed by hand.
  const std::string everyone = Dynamic("everyone", R"({"and":{}})");
  // The request still holds two existing users, so only the kind of group can be the reason for
  // the refusal.
  add.set_group_id(everyone);
  EXPECT_TRUE(HasError(members().CreateGroupUsers(Context().get(), add, &empty), pb::ErrWrongParams, 30001));

  pb::GetUserGroupsRequest of_bob;
  of_bob.set_user_id(bob);
  of_bob.mutable_paging_config()->set_limit(1);
  pb::GetUserGroupsResponse bobs;
  ASSERT_TRUE(members().GetUserGroups(Context().get(), of_bob, &bobs).ok());
  // Bob is in "team" by hand and in "everyone" by its rule, which makes 2; the limit of 1 returns
  // only the earlier group.
  EXPECT_EQ(bobs.total(), 2);
  EXPECT_EQ(std::vector<std::string>(bobs.group_ids().begin(), bobs.group_ids().end()),
            std::vector<std::string>{g.id()});
  // An unknown user is an error, not an empty list, and the same holds for the unknown group
  // below.
  of_bob.set_user_id("424242");
  EXPECT_TRUE(HasError(members().GetUserGroups(Context().get(), of_bob, &bobs), pb::ErrUserNotFound, 10001));
  pb::GetGroupUsersByConditionRequest unknown;
  unknown.set_group_id("424242");
  pb::GetGroupUsersByConditionResponse none;
  EXPECT_TRUE(
      HasError(members().GetGroupUsersByCondition(Context().get(), unknown, &none), pb::ErrGroupNotFound, 30001));
}

// One group of each kind goes through update, disabling, listing and deletion. The request
// messages are reused from step to step, so what an earlier step left in them matters later.
TEST_F(DirectoryGroups, UpdateDisableListAndDelete) {
  pb::Group dyn;
  ASSERT_TRUE(Create("dyn", pb::Dynamic, Rule(R"({"and":{}})"), &dyn).ok());
  pb::Group stat;
  ASSERT_TRUE(Create("stat", pb::Static, std::nullopt, &stat).ok());

  pb::UpdateGroupRequest update;
  update.set_id(dyn.id());
  // The mask decides what is written, so an empty display name is a valid update, while the
  // description set next stays out because its path is missing.
  update.mutable_update_group()->set_display_name("");
  update.mutable_update_group()->set_description("ignored: not in the mask");
  *update.mutable_update_group()->mutable_rule() =
      Rule(R"({"compare":{"key":"city","operator":"Equal","value":{"stringValue":"Hangzhou"}}})");
  update.mutable_field_mask()->add_paths("display_name");
  update.mutable_field_mask()->add_paths("rule");
  // This is not a path in the mask, yet it is recorded on the group.
  update.set_update_by("7");
  pb::UpdateGroupResponse updated;
  ASSERT_TRUE(groups().UpdateGroup(Context().get(), update, &updated).ok());
  EXPECT_EQ(updated.group().rule().compare().key(), "city");
  EXPECT_EQ(updated.group().description(), "");
  EXPECT_EQ(updated.group().update_by(), "7");
  // The mask still lists the rule, which a static group may not have.
  update.set_id(stat.id());
  EXPECT_TRUE(HasError(groups().UpdateGroup(Context().get(), update, &updated), pb::ErrWrongParams, 30001));
  // The request now has two faults, the rule on a static group and the fixed field. The error is
  // the one for the field, so that check comes first.
  update.mutable_field_mask()->add_paths("group_type");
  EXPECT_TRUE(
      HasError(groups().UpdateGroup(Context().get(), update, &updated), pb::ErrUpdateFieldCannotBeUpdated, 30001));

  pb::BatchUpdateGroupsRequest disable;
  for (const auto* id : {&dyn.id(), &stat.id()}) {
    auto* item = disable.add_items();
    item->set_id(*id);
    // Both groups end up disabled, which the listing cases below rely on.
    item->mutable_update_group()->set_is_disabled(true);
    item->mutable_field_mask()->add_paths("is_disabled");
  }
  pb::BatchUpdateGroupsResponse disabled;
  ASSERT_TRUE(groups().BatchUpdateGroups(Context().get(), disable, &disabled).ok());

  // Names are expected in the order of creation. Filtering for is_disabled false finds nothing
  // because both groups are disabled, so an explicit false is not the same as no filter. Skipping
  // one group leaves "stat" on the page, but the total remains 2.
  struct Case {
    std::function<void(pb::GetGroupsByConditionRequest&)> set;
    std::vector<std::string> names;
    int64_t total;
  } cases[] = {
      {[](auto&) {}, {"dyn", "stat"}, 2},
      {[](auto& r) { r.mutable_filter()->mutable_is_disabled()->set_value(false); }, {}, 0},
      {[](auto& r) { r.mutable_filter()->add_group_types(pb::Static); }, {"stat"}, 1},
      {[](auto& r) { r.mutable_filter()->set_name_fuzzily("DY"); }, {"dyn"}, 1},
      {[](auto& r) { r.mutable_paging_config()->set_offset(1), r.mutable_paging_config()->set_limit(5); }, {"stat"}, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    pb::GetGroupsByConditionRequest req;
    cases[i].set(req);
    pb::GetGroupsByConditionResponse resp;
    ASSERT_TRUE(groups().GetGroupsByCondition(Context().get(), req, &resp).ok());
    std::vector<std::string> names;
    for (const auto& g : resp.groups()) {
      names.push_back(g.name());
      EXPECT_TRUE(g.is_disabled());
    }
    EXPECT_EQ(names, cases[i].names) << i;
    EXPECT_EQ(resp.total(), cases[i].total) << i;
  }

  pb::DeleteGroupRequest del;
  del.set_id(stat.id());
  pb::DeleteGroupResponse deleted;
  ASSERT_TRUE(groups().DeleteGroup(Context().get(), del, &deleted).ok());
  EXPECT_EQ(deleted.group().name(), "stat");
  // Deleting again is an error, so the call can't be repeated blindly.
  EXPECT_TRUE(HasError(groups().DeleteGroup(Context().get(), del, &deleted), pb::ErrGroupNotFound, 30001));
  pb::GetGroupRequest get;
  get.set_id(stat.id());
  pb::GetGroupResponse got;
  EXPECT_TRUE(HasError(groups().GetGroup(Context().get(), get, &got), pb::ErrGroupNotFound, 30001));
  // The lookup by name finds "dyn" even though the deleted group's id was set in this request
  // before.
  get.set_name("dyn");
  ASSERT_TRUE(groups().GetGroup(Context().get(), get, &got).ok());
  EXPECT_EQ(got.group().id(), dyn.id());

  pb::CreateGroupRequest fixed;
  fixed.mutable_group()->set_name("fixed");
  // This flag blocks both update and deletion, each with its own error code.
  fixed.mutable_group()->set_is_not_editable(true);
  pb::CreateGroupResponse made;
  ASSERT_TRUE(groups().CreateGroup(Context().get(), fixed, &made).ok());
  update.set_id(made.group().id());
  // Without clearing, the group_type path left from above would still be in the mask and could
  // cause a different refusal.
  update.mutable_field_mask()->Clear();
  update.mutable_field_mask()->add_paths("display_name");
  EXPECT_TRUE(HasError(groups().UpdateGroup(Context().get(), update, &updated), pb::ErrGroupCannotBeUpdated, 30001));
  del.set_id(made.group().id());
  EXPECT_TRUE(HasError(groups().DeleteGroup(Context().get(), del, &deleted), pb::ErrGroupCannotBeDeleted, 30001));
}

}  // namespace
}  // namespace ubff::directorytest
