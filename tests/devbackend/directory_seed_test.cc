// Seeding the stand-in directory: the committed sample seed, and bad seeds refused by name.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <filesystem>

#include "directory_fixture.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"

namespace ubff::directorytest {
namespace {

namespace pb = qix::svc::user;

using DirectorySeed = DirectoryTest;

// Loads YAML seeds straight into the directory object and reads the outcome back over the gRPC
// services. The first test seeds the sample and follows names to ids through users, organizations,
// groups and settings. The second feeds in faulty seeds one at a time and matches the exception
// text, which must lead to the entry at fault. Ids are not known in advance, so the checks look
// them up by name or take them from an earlier response.
const std::filesystem::path kSampleSeed = std::filesystem::path(SOURCE_DIR) / "etc" / "devbackend-seed.yaml";

// Turns a user name into the id the directory gave it. A failed lookup is reported but does not
// stop the test, and the id from the unfilled response is returned.
std::string IdOf(pb::UserService::Stub& users, const std::string& name) {
  pb::GetUserRequest req;
  req.set_name(name);
  pb::GetUserResponse resp;
  EXPECT_TRUE(users.GetUser(Context().get(), req, &resp).ok()) << name;
  return resp.user().id();
}

// The names, passwords and limits expected here come from the sample seed, so a change to that
// YAML needs a matching change in this test.
TEST_F(DirectorySeed, TheSampleSeedGivesAWorkingDirectory) {
  directory().Seed(YAML::LoadFile(kSampleSeed.string()));
  auto users = pb::UserService::NewStub(channel());
  google::protobuf::Empty empty;

  qix::svc::settings::CheckSystemAdminPasswordRequest admin;
  admin.set_name("admin");
  admin.set_password("Passw0rd!");
  EXPECT_TRUE(qix::svc::settings::SettingsService::NewStub(channel())
                  ->CheckSystemAdminPassword(Context().get(), admin, &empty)
                  .ok());

  pb::CheckUserPasswordRequest login;
  login.set_name("alice");
  login.set_password("Passw0rd!");
  pb::CheckUserPasswordResponse logged_in;
  ASSERT_TRUE(users->CheckUserPassword(Context().get(), login, &logged_in).ok());
  // The login response supplies the id that the membership and settings queries below need.
  const std::string alice = logged_in.id();
  // Only the name changes, so dave is refused with the same password that alice has just logged in
  // with.
  login.set_name("dave");
  EXPECT_TRUE(HasError(users->CheckUserPassword(Context().get(), login, &logged_in), pb::ErrWrongParams, 30007));

  // Memberships by unique name and by path.
  pb::GetUserOrganizationsRequest of_alice;
  of_alice.set_user_id(alice);
  pb::GetUserOrganizationsResponse orgs;
  ASSERT_TRUE(pb::UserOrganizationRelationService::NewStub(channel())
                  ->GetUserOrganizations(Context().get(), of_alice, &orgs)
                  .ok());
  // Fatal on purpose: the lines below read element 0, which must exist.
  ASSERT_EQ(orgs.user_orgs_size(), 1);
  EXPECT_TRUE(orgs.user_orgs(0).is_primary());
  EXPECT_TRUE(orgs.user_orgs(0).is_leader());
  qix::svc::org::GetOrganizationByIdRequest get_org;
  // A membership carries just the organization's id, so a second service has to resolve it before
  // the full path can be checked.
  get_org.set_id(orgs.user_orgs(0).organization_id());
  qix::svc::org::GetOrganizationByIdResponse platform;
  ASSERT_TRUE(qix::svc::org::OrganizationService::NewStub(channel())
                  ->GetOrganizationById(Context().get(), get_org, &platform)
                  .ok());
  EXPECT_EQ(platform.organization().full_name(), "Acme/Engineering/Platform");

  pb::GetUserSettingsRequest settings_of_alice;
  settings_of_alice.set_id(alice);
  pb::GetUserSettingsResponse alice_settings;
  ASSERT_TRUE(users->GetUserSettings(Context().get(), settings_of_alice, &alice_settings).ok());
  EXPECT_EQ(alice_settings.settings().at("captcha_type"), "email");

  // The static group lists its members; the dynamic one holds in-employ users at example.com.
  auto groups = pb::GroupService::NewStub(channel());
  auto members = pb::UserGroupRelationService::NewStub(channel());
  for (const auto& [name, expected] :
       {std::pair<std::string, std::vector<std::string>>{"platform-oncall", {"alice", "bob"}},
        {"example-staff", {"alice", "bob"}}}) {
    pb::GetGroupRequest get;
    get.set_name(name);
    pb::GetGroupResponse group;
    ASSERT_TRUE(groups->GetGroup(Context().get(), get, &group).ok()) << name;
    pb::GetGroupUsersByConditionRequest req;
    req.set_group_id(group.group().id());
    pb::GetGroupUsersByConditionResponse resp;
    ASSERT_TRUE(members->GetGroupUsersByCondition(Context().get(), req, &resp).ok());
    std::vector<std::string> want;
    // The response lists ids, so the expected names are translated first. The comparison is
    // ordered: alice must come before bob in both groups.
    for (const auto& n : expected) want.push_back(IdOf(*users, n));
    EXPECT_EQ(std::vector<std::string>(resp.user_ids().begin(), resp.user_ids().end()), want) << name;
  }

  // Settings overrides merge into the defaults.
  qix::svc::settings::GetSettingByKeyRequest get_setting;
  get_setting.set_type("Security");
  get_setting.set_key("login_settings");
  qix::svc::settings::GetSettingByKeyResponse login_settings;
  ASSERT_TRUE(qix::svc::settings::SettingsService::NewStub(channel())
                  ->GetSettingByKey(Context().get(), get_setting, &login_settings)
                  .ok());
  // The setting's value is JSON held as text and has to be parsed before its nested members can be
  // read.
  const auto value = boost::json::parse(login_settings.setting().value());
  EXPECT_EQ(value.at("login_anomaly_detection").at("login_fail_check").at("limit").as_int64(), 5);
  // An unseeded directory holds accountLock as well, so an override of login_settings must not
  // lose this member.
  EXPECT_EQ(value.at("login_anomaly_detection").at("login_fail_strategy").as_string(), "accountLock");
}

// Every case must make Seed throw with a message that contains the given text.
TEST_F(DirectorySeed, BadSeedsNameTheEntryAtFault) {
  // The text ends inside the users list, so a case can append another indented user or start a new
  // top-level key. Two organizations are called Team, under Acme and under Sub, which makes the
  // bare name ambiguous.
  const std::string base = R"(
organizations:
  - name: Acme
    children: [{name: Team}, {name: Sub, children: [{name: Team}]}]
users:
  - {name: alice, password: "Passw0rd!"}
)";
  // The message is a fragment, not the full text; two of bob's cases pin just the entry's position
  // and name. Positions count from zero, so a user appended after alice is users[1].
  struct Case {
    std::string yaml;
    std::string message;
  } cases[] = {
      {"settings: {nope: 1}", "settings.nope: not a security setting"},
      {"settings: {cookie_settings: 5}", "settings.cookie_settings: expected a mapping"},
      {"admins: {name: x}", "admins: expected a list"},
      {"admins: [{name: root}]", "admins[0] (root): expected name and password"},
      {"users: [{name: bob, password: '123'}]", "users[0] (bob): password is invalid"},
      {"users: [{name: bob, nmae: x}]", "users[0] (bob): "},
      {"users: [{name: bob, phone: 13800000001}]", "users[0] (bob): "},
      {base + "  - {name: alice, password: 'Passw0rd!'}", "users[1] (alice): user name alice already exists"},
      {base + "  - {name: bob, organizations: [{name: Nowhere}]}", "users[1] (bob): unknown organization Nowhere"},
      {base + "  - {name: bob, organizations: [{name: Team}]}", "organization name Team is ambiguous"},
      {base + "groups: [{name: g, members: [zed]}]", "groups[0] (g) member zed: user not found"},
      {base + "groups: [{name: g, group_type: Dynamic, rule: {compare: {key: shoe_size, operator: Equal, value: "
              "{int32_value: 1}}}}]",
       "groups[0] (g): param is wrong: rule: unknown key shoe_size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    // Each case on an empty directory.
    TearDown();
    // The framework has already run SetUp once and will run TearDown at the end, so tearing down
    // first and setting up again keeps the calls paired.
    SetUp();
    try {
      directory().Seed(YAML::Load(c.yaml));
      // Reached when Seed accepts a bad seed. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "seeded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // The prefix must open the message, whereas the case's own text may stand anywhere in it.
      EXPECT_TRUE(std::string(e.what()).starts_with("seed: ")) << e.what();
    }
  }
  // A path tells equal names apart.
  TearDown();
  SetUp();
  // The path names the organizations from the root down, joined by slashes, the same form that
  // full_name has.
  EXPECT_NO_THROW(directory().Seed(YAML::Load(base + "  - {name: bob, organizations: [{name: Acme/Sub/Team}]}")));
}

}  // namespace
}  // namespace ubff::directorytest
