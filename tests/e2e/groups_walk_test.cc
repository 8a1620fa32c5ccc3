// An administrator's walk through groups on a local stack: a dynamic group whose rule the
// stand-in directory evaluates, and a static group whose members are added and removed.
#include "e2e/local_stack.h"

#include <set>

namespace ubff {
namespace {

using e2e::Headers;
using testsupport::HttpClient;

using GroupsWalk = e2e::LocalStack;

// Drives both kinds of group through one connection, acting as the user who logs in first, and
// checks each change by reading it back through a separate request. The small lambdas carry the
// work: one posts under the group path with the administrator's header, one turns a member page
// into a set of names, one finds a user's id by name. The order matters, because the static half
// relies on the rule the dynamic half leaves in force, and the closing steps disable the static
// group before deleting it.
TEST_F(GroupsWalk, DynamicAndStaticGroups) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  auto a = Login(c, "alice", "Passw0rd!");
  ASSERT_TRUE(a);
  // The id from the login answer is used twice: as the acting user in the header, and later as the
  // creator expected on the new groups.
  const std::string admin(e2e::Json(a->body).at("data").at("id").as_string());
  const Headers as_admin{{"X-Wuvo-User-Id", admin}};
  auto code = [](const boost::json::value& v) { return v.at("code").as_int64(); };
  auto post = [&](const std::string& path, const boost::json::value& body) {
    return Send(c, "POST", "/v2/user/group/" + path, body, as_admin);
  };
  // The names of a group's members, one page of 100.
  auto member_names = [&](const std::string& group_id) {
    auto page = post("get-group-users-by-condition", {{"group_id", group_id}, {"paging", {{"page_size", 100}}}});
    EXPECT_EQ(code(page), 200) << boost::json::serialize(page);
    std::set<std::string> names;
    // A group without members may come back with no "users" field, which counts as an empty set.
    if (const auto* users = page.at("data").as_object().if_contains("users"))
      for (const auto& u : users->as_array()) names.emplace(u.at("name").as_string());
    // A missing total is read as 0. The set drops repeated names, so a member listed twice, or
    // more members than the page of 100 holds, makes the two numbers differ and fails the check.
    EXPECT_EQ(page.at("data").as_object().contains("total") ? page.at("data").at("total").as_int64() : 0,
              static_cast<int64_t>(names.size()));
    return names;
  };
  auto user_id = [&](const std::string& name) {
    auto u = Send(c, "POST", "/v2/user/user/get-user-by-name", {{"name", name}}, as_admin);
    return std::string(u.at("data").at("user").at("id").as_string());
  };

  auto indexes = post("get-dynamic-group-rule-indexes", boost::json::object());
  ASSERT_EQ(code(indexes), 200) << boost::json::serialize(indexes);
  EXPECT_TRUE(indexes.at("data").at("rule_indexes").as_object().contains("user.user.email"));

  // Staff with an example.com address whose account is not disabled: alice and bob (carol's
  // address is elsewhere, dave's account is disabled).
  const auto rule = e2e::Json(
      R"({"and":[{"compare":{"key":"email","oper":6,"value":{"string_value":"@example.com"}}},)"
      R"({"not":{"compare":{"key":"status","value":{"int64_value":1}}}}]})");
  // This group is created with a rule and no member list, so the names read below can only come
  // from evaluating the rule.
  auto dynamic = post("create-group", {{"group", {{"name", "active-example"}, {"display_name", "Active example.com staff"},
                                                  {"group_type", 1}, {"rule", rule}}}});
  ASSERT_EQ(code(dynamic), 200) << boost::json::serialize(dynamic);
  const std::string dynamic_id(dynamic.at("data").at("group").at("id").as_string());
  EXPECT_EQ(dynamic.at("data").at("group").at("create_by"), admin.c_str());
  // Compared as parsed JSON, so the order of an object's keys does not matter, while the order of
  // the conditions in the "and" array does.
  EXPECT_EQ(post("get-group-by-id", {{"id", dynamic_id}}).at("data").at("group").at("rule"), rule);
  EXPECT_EQ(member_names(dynamic_id), (std::set<std::string>{"alice", "bob"}));
  // Its members follow the rule, not additions; a changed rule changes them.
  EXPECT_NE(code(post("add-users-to-group", {{"group_id", dynamic_id}, {"user_ids", {user_id("carol")}}})), 200);
  // The new rule shares no member with the old one: alice and bob must go and carol must appear,
  // which shows that membership is worked out afresh.
  auto updated = post("update-group", {{"id", dynamic_id}, {"updates", {{"rule", e2e::Json(R"({"compare":{"key":"name","value":{"string_value":"carol"}}})")}}}});
  ASSERT_EQ(code(updated), 200) << boost::json::serialize(updated);
  EXPECT_EQ(member_names(dynamic_id), (std::set<std::string>{"carol"}));
  // A rule the stand-in cannot evaluate is refused when stored.
  EXPECT_NE(code(post("update-group", {{"id", dynamic_id}, {"updates", {{"rule", e2e::Json(R"({"compare":{"key":"shoe_size"}})")}}}})),
            200);

  // No rule is given here, and no group type either; this group gets its members from explicit
  // additions.
  auto stat = post("create-group", {{"group", {{"name", "walkers"}, {"display_name", "Walkers"}}}});
  ASSERT_EQ(code(stat), 200) << boost::json::serialize(stat);
  const std::string static_id(stat.at("data").at("group").at("id").as_string());
  const std::string carol = user_id("carol"), dave = user_id("dave");
  EXPECT_EQ(code(post("add-users-to-group", {{"group_id", static_id}, {"user_ids", {carol, dave}}})), 200);
  EXPECT_EQ(member_names(static_id), (std::set<std::string>{"carol", "dave"}));
  auto carols = post("get-user-groups", {{"user_id", carol}});
  ASSERT_EQ(code(carols), 200) << boost::json::serialize(carols);
  std::set<std::string> names;
  for (const auto& g : carols.at("data").at("relation_groups").as_array()) names.emplace(g.at("group_name").as_string());
  // carol is in one group by addition and in the other by the rule that names her. This also shows
  // that the refused rule did not replace the stored one. The names returned are the display
  // names, not "walkers" and "active-example".
  EXPECT_EQ(names, (std::set<std::string>{"Walkers", "Active example.com staff"}));
  EXPECT_EQ(code(post("remove-users-from-group", {{"group_id", static_id}, {"user_ids", {dave}}})), 200);
  EXPECT_EQ(member_names(static_id), (std::set<std::string>{"carol"}));

  // Both groups have the same creator, so it is the name filter that narrows the result to one:
  // "walk" occurs in "walkers" but not in "active-example".
  auto listed = post("get-groups-by-condition", {{"filter", {{"name_fuzzily", "walk"}, {"create_by", admin}}}});
  ASSERT_EQ(code(listed), 200) << boost::json::serialize(listed);
  EXPECT_EQ(listed.at("data").at("total"), 1);
  EXPECT_EQ(listed.at("data").at("groups").at(0).at("id"), static_id.c_str());
  EXPECT_EQ(code(post("disable-or-active-groups", {{"ids", {static_id}}, {"is_disabled", true}})), 200);
  EXPECT_EQ(post("get-group-by-id", {{"id", static_id}}).at("data").at("group").at("is_disabled"), true);
  EXPECT_EQ(code(post("delete-group", {{"id", static_id}})), 200);
  // Any code but 200 will do: the check is that the deleted group can no longer be read, not which
  // error says so.
  EXPECT_NE(code(post("get-group-by-id", {{"id", static_id}})), 200);
}

}  // namespace
}  // namespace ubff
