// SettingsService, DatasourceService and UserSnRelationService of the stand-in directory.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <functional>
#include <map>

#include "directory_fixture.h"
#include "qix/svc/datasource/datasource.grpc.pb.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/user/user_sn_rel.grpc.pb.h"

namespace ubff::directorytest {
namespace {

namespace settings = qix::svc::settings;
namespace ds = qix::svc::datasource;
namespace pb = qix::svc::user;

using DirectorySettings = DirectoryTest;
using DirectoryDatasources = DirectoryTest;
using DirectoryDevices = DirectoryTest;

// Checks settings, datasources and device bindings, each through its own gRPC stub; the three
// suite names are aliases of one fixture. Security reads all settings of that type into a map by
// key, which lets the tests look at the stored state before and after an upsert. Administrators
// come in through a seed and are then checked by password and by name. The datasource and device
// tests create records first and then rely on their order and number for paging, replacement and
// deletion.
std::map<std::string, settings::Setting> Security(settings::SettingsService::Stub& stub) {
  settings::ListSettingsByTypeRequest req;
  req.set_type("Security");
  settings::ListSettingsByTypeResponse resp;
  EXPECT_TRUE(stub.ListSettingsByType(Context().get(), req, &resp).ok());
  std::map<std::string, settings::Setting> out;
  for (const auto& s : resp.settings()) out[s.key()] = s;
  return out;
}

TEST_F(DirectorySettings, TheFiveSecurityKeysArePresentFromTheStart) {
  auto stub = settings::SettingsService::NewStub(channel());
  const auto stored = Security(*stub);
  // Fatal, because the lookups below use at(), which throws when a key is missing.
  ASSERT_EQ(stored.size(), 5u);
  // Each value is JSON of the shape the system reads, every member present.
  EXPECT_TRUE(boost::json::parse(stored.at("allowed_origins").value()).is_string());
  EXPECT_EQ(boost::json::parse(stored.at("cookie_settings").value()).at("cookie_expire_in").as_int64(), 1800);
  // The exact default is left open and just has to be positive. The as_int64 call also checks the
  // kind, since it throws for a value that is not a signed integer.
  EXPECT_GT(boost::json::parse(stored.at("captcha_settings").value()).at("captcha_length").as_int64(), 0);
  const auto login = boost::json::parse(stored.at("login_settings").value());
  EXPECT_FALSE(login.at("force_update_pwd").as_bool());
  // This reference points into login, so login must stay alive and unchanged while it is used.
  const auto& anomaly = login.at("login_anomaly_detection");
  EXPECT_TRUE(anomaly.at("login_fail_check").at("enabled").as_bool());
  EXPECT_GT(anomaly.at("login_fail_check").at("limit").as_int64(), 0);
  EXPECT_GT(anomaly.at("login_fail_check").at("time_interval").as_int64(), 0);
  EXPECT_EQ(anomaly.at("login_fail_strategy").as_string(), "accountLock");
  EXPECT_GT(anomaly.at("lock_duration").as_int64(), 0);
  EXPECT_TRUE(anomaly.at("self_unlock_account").at("enabled").is_bool());
  const auto reg = boost::json::parse(stored.at("register_settings").value());
  EXPECT_FALSE(reg.at("register_disabled").as_bool());
  EXPECT_TRUE(reg.at("register_anomaly_detection").at("limit").is_int64());
}

// Sends one key that exists from the start and one that does not, so a single call has to replace
// and create.
TEST_F(DirectorySettings, BatchUpsertCreatesAndReplacesInOneCall) {
  auto stub = settings::SettingsService::NewStub(channel());
  settings::BatchUpsertSettingsRequest upsert;
  for (const auto& [key, value] : {std::pair{"cookie_settings", R"({"cookie_expire_in":60})"}, {"new_key", R"("x")"}}) {
    auto* s = upsert.add_settings();
    s->set_type("Security");
    s->set_key(key);
    s->set_value(value);
    s->set_create_by("7");
    s->set_update_by("7");
  }
  google::protobuf::Empty empty;
  ASSERT_TRUE(stub->BatchUpsertSettings(Context().get(), upsert, &empty).ok());
  const auto stored = Security(*stub);
  // Five settings were there from the start; cookie_settings is replaced and new_key added, which
  // makes 6.
  EXPECT_EQ(stored.size(), 6u);
  // The new value replaces the old JSON as a whole, with no merging, and comes back as the exact
  // text sent.
  EXPECT_EQ(stored.at("cookie_settings").value(), R"({"cookie_expire_in":60})");
  EXPECT_EQ(stored.at("cookie_settings").update_by(), "7");
  // The setting present from the start counts as the first version, so one replacement brings it
  // to 2. The version is a string.
  EXPECT_EQ(stored.at("cookie_settings").version(), "2");
  EXPECT_EQ(stored.at("new_key").create_by(), "7");

  settings::GetSettingByKeyRequest get;
  get.set_type("Security");
  get.set_key("cookie_settings");
  settings::GetSettingByKeyResponse got;
  ASSERT_TRUE(stub->GetSettingByKey(Context().get(), get, &got).ok());
  EXPECT_EQ(got.setting().value(), R"({"cookie_expire_in":60})");
  get.set_key("missing");
  EXPECT_TRUE(HasError(stub->GetSettingByKey(Context().get(), get, &got), pb::ErrSettingsNotFound, 30001));

  // One bad entry stores nothing.
  upsert.mutable_settings(0)->set_value(R"({"cookie_expire_in":5})");
  // The first entry stays valid and carries a new value; the second loses its key. If entries were
  // stored one by one, the first would already be in place when the second is refused.
  upsert.mutable_settings(1)->clear_key();
  EXPECT_TRUE(
      HasError(stub->BatchUpsertSettings(Context().get(), upsert, &empty), pb::ErrSettingsKeyIsRequired, 30001));
  // Still 60, not 5: the valid entry was not stored either.
  EXPECT_EQ(Security(*stub).at("cookie_settings").value(), R"({"cookie_expire_in":60})");
}

TEST_F(DirectorySettings, SystemAdministrators) {
  auto stub = settings::SettingsService::NewStub(channel());
  // No call of the contract adds administrators; the seed does.
  YAML::Node seed = YAML::Load("admins: [{name: root, password: 'S3cret-pw'}]");
  directory().Seed(seed);
  google::protobuf::Empty empty;
  // A wrong password and an unknown name give different sub-codes, and an empty name is refused as
  // missing, not looked up.
  struct Case {
    std::string name;
    std::string password;
    int32_t sub_code;  // 0: both checks succeed
    int32_t code;
  } cases[] = {
      {"root", "S3cret-pw", 0, 0},
      {"root", "wrong", pb::ErrWrongPassword, 30101},
      {"nobody", "S3cret-pw", pb::ErrSystemAdminNotFound, 10001},
      {"", "S3cret-pw", pb::ErrSystemAdminNameIsRequired, 30001},
  };
  for (const auto& c : cases) {
    settings::CheckSystemAdminPasswordRequest req;
    req.set_name(c.name);
    req.set_password(c.password);
    const auto status = stub->CheckSystemAdminPassword(Context().get(), req, &empty);
    if (c.sub_code == 0) {
      EXPECT_TRUE(status.ok()) << c.name;
    } else {
      EXPECT_TRUE(HasError(status, c.sub_code, c.code)) << c.name << "/" << c.password;
    }
  }
  // This call asks whether the administrator exists and takes no password.
  settings::CheckSystemAdminRequest exists;
  exists.set_name("root");
  EXPECT_TRUE(stub->CheckSystemAdmin(Context().get(), exists, &empty).ok());
  exists.set_name("nobody");
  EXPECT_TRUE(HasError(stub->CheckSystemAdmin(Context().get(), exists, &empty), pb::ErrSystemAdminNotFound, 10001));
}

TEST_F(DirectoryDatasources, CreateGetListDelete) {
  auto stub = ds::DatasourceService::NewStub(channel());
  std::vector<std::string> ids;
  // All three ask to be primary, so each creation takes the flag from the one before and ldap-3
  // ends up with it.
  for (const auto* outer : {"ldap-1", "ldap-2", "ldap-3"}) {
    ds::CreateDatasourceRequest req;
    req.mutable_datasource()->set_name(std::string("LDAP ") + outer);
    req.mutable_datasource()->set_outer_id(outer);
    req.mutable_datasource()->set_is_primary(true);
    ds::CreateDatasourceResponse resp;
    ASSERT_TRUE(stub->CreateDatasource(Context().get(), req, &resp).ok());
    EXPECT_TRUE(resp.datasource().has_create_time());
    // The ids are kept in order of creation, so ids[1] belongs to ldap-2 in the checks below.
    ids.push_back(resp.datasource().id());
  }
  ds::CreateDatasourceRequest dup;
  dup.mutable_datasource()->set_name("again");
  // The name is new and no id is given; the repeated outer id alone causes the refusal.
  dup.mutable_datasource()->set_outer_id("ldap-1");
  ds::CreateDatasourceResponse created;
  EXPECT_TRUE(HasError(stub->CreateDatasource(Context().get(), dup, &created), pb::ErrOuterIdAlreadyExist, 30001));

  ds::GetDatasourceRequest get;
  get.set_outer_id("ldap-2");
  ds::GetDatasourceResponse got;
  ASSERT_TRUE(stub->GetDatasource(Context().get(), get, &got).ok());
  EXPECT_EQ(got.datasource().id(), ids[1]);
  EXPECT_FALSE(got.datasource().is_primary());  // the last primary one took the flag
  // Switches the lookup from the outer id to an id that does not exist.
  get.set_id("424242");
  EXPECT_TRUE(HasError(stub->GetDatasource(Context().get(), get, &got), pb::ErrDatasourceNotFound, 30001));

  ds::GetDatasourcesRequest list;
  // Skips one and takes one, which gives the second datasource created. The total still counts all
  // 3.
  list.mutable_paging_config()->set_offset(1);
  list.mutable_paging_config()->set_limit(1);
  ds::GetDatasourcesResponse page;
  ASSERT_TRUE(stub->GetDatasources(Context().get(), list, &page).ok());
  ASSERT_EQ(page.datasources_size(), 1);
  EXPECT_EQ(page.datasources(0).id(), ids[1]);
  EXPECT_EQ(page.total(), 3);

  ds::DeleteDatasourceRequest del;
  del.set_id(ids[0]);
  del.set_delete_by("7");
  ds::DeleteDatasourceResponse deleted;
  ASSERT_TRUE(stub->DeleteDatasource(Context().get(), del, &deleted).ok());
  // The response returns the record that was deleted, with the name built in the loop above.
  EXPECT_EQ(deleted.datasource().name(), "LDAP ldap-1");
  // Deleting the same id twice is an error, not a silent success.
  EXPECT_TRUE(HasError(stub->DeleteDatasource(Context().get(), del, &deleted), pb::ErrDatasourceNotFound, 30001));
}

TEST_F(DirectoryDevices, BindingsByIdOrNameWithPagingTotals) {
  auto stub = pb::UserSnRelationService::NewStub(channel());
  const std::string alice = CreateUser("alice");
  google::protobuf::Empty empty;
  // Sends a fresh request filled in by the callback and returns the status, so success and failure
  // cases can share it.
  const auto bind = [&](std::function<void(pb::UserSnRelation&)> set) {
    pb::AddUserSnRelationRequest req;
    set(*req.mutable_user_sn_relation());
    return stub->AddUserSnRelation(Context().get(), req, &empty);
  };
  ASSERT_TRUE(bind([](auto& r) { r.set_username("alice"), r.mutable_device_id()->set_dev_sn("D1"); }).ok());
  // Names the same user by id, so D1 and D2 belong to one user although they were bound in
  // different ways.
  ASSERT_TRUE(bind([&](auto& r) {
                r.set_user_id(alice), r.mutable_device_id()->set_dev_sn("D2"), r.set_device_name("laptop");
              }).ok());
  // The same user and dev_sn as the first binding, now with an os_name. It must overwrite that
  // entry and not add a third.
  ASSERT_TRUE(bind([](auto& r) {
                r.set_username("alice"), r.mutable_device_id()->set_dev_sn("D1"), r.set_os_name("Linux");
              }).ok());  // again: replaces
  // A binding needs dev_sn; sn alone is refused even though the user exists.
  EXPECT_TRUE(HasError(bind([](auto& r) { r.set_username("alice"), r.mutable_device_id()->set_sn("S1"); }),
                       pb::ErrWrongParams, 10010));
  EXPECT_TRUE(HasError(bind([](auto& r) { r.set_username("nobody"), r.mutable_device_id()->set_dev_sn("D3"); }),
                       pb::ErrUserNotFound, 10001));
  // Neither a user id nor a name is set, which has its own error, apart from that for an unknown
  // user.
  EXPECT_TRUE(
      HasError(bind([](auto& r) { r.mutable_device_id()->set_dev_sn("D3"); }), pb::ErrUserIdentityIsRequired, 10009));

  pb::ListUserSnRelationsRequest list;
  list.set_user_id(alice);
  list.mutable_paging_config()->set_limit(1);
  pb::ListUserSnRelationsResponse listed;
  ASSERT_TRUE(stub->ListUserSnRelations(Context().get(), list, &listed).ok());
  // Two bindings after three successful calls, because the third replaced the first. The total
  // ignores the limit of 1.
  EXPECT_EQ(listed.total(), 2);
  ASSERT_EQ(listed.user_sn_relations_size(), 1);
  // The replaced binding keeps its place ahead of D2 and shows the new os_name.
  EXPECT_EQ(listed.user_sn_relations(0).device_id().dev_sn(), "D1");
  EXPECT_EQ(listed.user_sn_relations(0).os_name(), "Linux");
  EXPECT_EQ(listed.user_sn_relations(0).user_id(), alice);  // filled in from the name
  list.set_username("nobody");
  EXPECT_TRUE(HasError(stub->ListUserSnRelations(Context().get(), list, &listed), pb::ErrUserNotFound, 10001));

  pb::RemoveUserSnRelationRequest remove;
  remove.set_username("alice");
  remove.mutable_device_id()->set_dev_sn("D1");
  ASSERT_TRUE(stub->RemoveUserSnRelation(Context().get(), remove, &empty).ok());
  EXPECT_TRUE(
      HasError(stub->RemoveUserSnRelation(Context().get(), remove, &empty), pb::ErrUserRelationNotFound, 30001));
  // Setting the id again displaces the name "nobody": the two exclude each other and the last one
  // set wins, otherwise this request would equal the one refused above.
  list.set_user_id(alice);
  ASSERT_TRUE(stub->ListUserSnRelations(Context().get(), list, &listed).ok());
  // D2, bound by user id, is the one left after D1 was removed by user name.
  EXPECT_EQ(listed.total(), 1);
}

}  // namespace
}  // namespace ubff::directorytest
