// The application service as single sign-on and the access-list fan-out use it: lookup by app
// key (sub-code 14 when unknown), the secret check, a user's effect and the access list.
#include <filesystem>
#include <fstream>

#include "platform_fixture.h"
#include "qix/svc/application/application.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "support/redis_server.h"

namespace ubff::platformtest {
namespace {

namespace app = qix::svc::application;

// Seeds two applications that differ in each setting the tests read. demo denies by default and
// has one live Allow, one Deny and one disabled Allow, so carol has no entry there and dave has
// one that must not count. closed is switched off, allows by default and lists bob twice with
// opposite effects. The paging test expects demo's entries in the order written here (alice, bob,
// dave) and a total of three, so adding or moving a row changes its numbers.
constexpr const char* kSeed = R"(
users:
  - name: alice
    password: Alice#2024
  - name: bob
    password: Bob#2024
  - name: carol
    password: Carol#2024
  - name: dave
    password: Dave#2024
applications:
  - name: demo
    display_name: Demo
    app_key: demo-key
    app_secret: demo-secret
    login_callback_addr: http://127.0.0.1:8090/callback
    default_access: Deny
    access:
      - {user: alice, effect: Allow}
      - {user: bob, effect: Deny}
      - {user: dave, effect: Allow, is_enabled: false}
  - name: closed
    app_key: closed-key
    app_secret: closed-secret
    is_enabled: false
    is_sso_enabled: false
    default_access: Allow
    access:
      - {user: bob, effect: Deny}
      - {user: bob, effect: Allow}
)";

class PlatformApplication : public PlatformTest {
 protected:
  std::string SeedYaml() const override { return kSeed; }

  void SetUp() override {
    // The base SetUp starts the backend and opens the channel, so it has to run before the stub is
    // made from channel().
    PlatformTest::SetUp();
    stub_ = app::ApplicationService::NewStub(channel());
  }

  // Ids are handed out by the backend when it loads the seed, so tests look them up by name
  // instead of fixing them. A failed lookup is reported under the name and an empty id is
  // returned, as EXPECT does not stop the test.
  std::string UserId(const std::string& name) const {
    qix::svc::user::GetUserRequest req;
    req.set_name(name);
    qix::svc::user::GetUserResponse resp;
    EXPECT_TRUE(qix::svc::user::UserService::NewStub(channel())->GetUser(Context().get(), req, &resp).ok()) << name;
    return resp.user().id();
  }

  // Overwrites `out` on failure too: a response without an application yields the default, empty
  // message, so callers check the status first.
  grpc::Status ByKey(const std::string& key, app::Application& out, const std::string& lang = {}) const {
    app::GetApplicationByAppKeyRequest req;
    req.set_app_key(key);
    app::GetApplicationByAppKeyResponse resp;
    // A ClientContext serves one call only, hence a new one here. The temporary lives until the
    // end of the full expression, which covers the blocking call.
    const grpc::Status st = stub_->GetApplicationByAppKey(Context(lang).get(), req, &resp);
    out = resp.application();
    return st;
  }

  std::unique_ptr<app::ApplicationService::Stub> stub_;
};

TEST_F(PlatformApplication, LookupByAppKeyGivesWhatSingleSignOnReads) {
  app::Application demo, closed, none;
  ASSERT_TRUE(ByKey("demo-key", demo).ok());
  EXPECT_FALSE(demo.id().empty());
  EXPECT_EQ(demo.name(), "demo");
  EXPECT_TRUE(demo.is_enabled());
  EXPECT_TRUE(demo.is_sso_enabled());
  EXPECT_EQ(demo.login_callback_addr(), "http://127.0.0.1:8090/callback");

  ASSERT_TRUE(ByKey("closed-key", closed).ok());
  EXPECT_NE(closed.id(), demo.id());
  EXPECT_FALSE(closed.is_enabled());
  EXPECT_FALSE(closed.is_sso_enabled());

  // The match is exact: an empty key and the right key in capitals get the same answer as a key
  // that nobody has.
  for (const std::string key : {"", "DEMO-KEY", "nobody"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(HasError(ByKey(key, none), 14, 20001));
  }
  EXPECT_EQ(LocalizedMessage(ByKey("nobody", none, "zh-CN")), "应用不存在");
}

// A wrong secret or an unknown key is an answer, not an error: the call succeeds and is_valid is
// false. closed-key passes with its own secret although that application is disabled, and the
// trailing blank in "demo-secret " shows that secrets are compared without trimming.
TEST_F(PlatformApplication, SecretIsValidOnlyForItsOwnKey) {
  const struct {
    std::string key, secret;
    bool valid;
  } cases[] = {
      {"demo-key", "demo-secret", true},     {"closed-key", "closed-secret", true},
      {"demo-key", "closed-secret", false},  {"demo-key", "demo-secret ", false},
      {"demo-key", "", false},               {"nobody", "demo-secret", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    app::VerifyApplicationSecretRequest req;
    req.set_app_key(c.key);
    req.set_app_secret(c.secret);
    app::VerifyApplicationSecretResponse resp;
    ASSERT_TRUE(stub_->VerifyApplicationSecret(Context().get(), req, &resp).ok());
    EXPECT_EQ(resp.is_valid(), c.valid) << c.key << " / " << c.secret;
  }
}

// Only an enabled entry for the same entity id and type counts; otherwise default_access decides.
// dave's disabled Allow therefore ends in demo's Deny, and alice's id asked for as a Group misses
// her User entry and gets Deny as well. For bob in closed, the Deny entry beats both his Allow
// entry and the default Allow.
TEST_F(PlatformApplication, UsersEffectComesFromTheAccessListElseTheDefault) {
  app::Application demo, closed;
  ASSERT_TRUE(ByKey("demo-key", demo).ok());
  ASSERT_TRUE(ByKey("closed-key", closed).ok());
  const struct {
    std::string name;
    // Refers to the local demo or closed, which are declared before the table and so outlive it.
    const app::Application& application;
    std::string entity_id;
    app::EntityType type;
    app::EffectType effect;
  } cases[] = {
      {"allowed", demo, UserId("alice"), app::User, app::Allow},
      {"denied", demo, UserId("bob"), app::User, app::Deny},
      {"no entry: default Deny", demo, UserId("carol"), app::User, app::Deny},
      {"disabled entry: default", demo, UserId("dave"), app::User, app::Deny},
      {"another entity type", demo, UserId("alice"), app::Group, app::Deny},
      {"no entry: default Allow", closed, UserId("carol"), app::User, app::Allow},
      {"Deny over Allow", closed, UserId("bob"), app::User, app::Deny},
  };
  for (const auto& c : cases) {
    app::GetEntityAuthAccessRequest req;
    req.set_entity_id(c.entity_id);
    req.set_entity_type(c.type);
    req.set_app_id(c.application.id());
    app::GetEntityAuthAccessResponse resp;
    ASSERT_TRUE(stub_->GetEntityAuthAccess(Context().get(), req, &resp).ok()) << c.name;
    EXPECT_EQ(resp.effect(), c.effect) << c.name;
  }

  // Without an app id the request is malformed (55, 30001). With an id that no application has, it
  // gets the same codes as an unknown app key (14, 20001).
  app::GetEntityAuthAccessRequest req;
  req.set_entity_id(UserId("alice"));
  req.set_entity_type(app::User);
  app::GetEntityAuthAccessResponse resp;
  EXPECT_TRUE(HasError(stub_->GetEntityAuthAccess(Context().get(), req, &resp), 55, 30001));
  req.set_app_id("404");
  EXPECT_TRUE(HasError(stub_->GetEntityAuthAccess(Context().get(), req, &resp), 14, 20001));
}

TEST_F(PlatformApplication, AccessListIsPagedWithTotalOfAllMatches) {
  app::Application demo;
  ASSERT_TRUE(ByKey("demo-key", demo).ok());
  const auto list = [&](uint64_t offset, uint64_t limit, bool only_enabled) {
    app::GetApplicationAuthListRequest req;
    req.set_app_id(demo.id());
    req.mutable_filter()->add_entity_type(app::User);
    // Calling mutable_is_enabled() is what makes the filter present, so it is touched only when
    // wanted. Left unset, the list holds enabled and disabled entries alike.
    if (only_enabled) req.mutable_filter()->mutable_is_enabled()->set_value(true);
    req.mutable_paging_config()->set_offset(offset);
    req.mutable_paging_config()->set_limit(limit);
    app::GetApplicationAuthListResponse resp;
    EXPECT_TRUE(stub_->GetApplicationAuthList(Context().get(), req, &resp).ok());
    std::vector<std::string> ids;
    for (const auto& a : resp.access_list()) ids.push_back(a.entity_id());
    return std::pair{ids, resp.total()};
  };
  using Page = std::pair<std::vector<std::string>, uint64_t>;
  // The total counts matches after filtering but before paging: limit 2 gives two ids and still a
  // total of 3, offset 2 gives the remaining dave, and filtering out his disabled entry lowers the
  // total to 2.
  EXPECT_EQ(list(0, 2, false), (Page{{UserId("alice"), UserId("bob")}, 3}));
  EXPECT_EQ(list(2, 2, false), (Page{{UserId("dave")}, 3}));
  EXPECT_EQ(list(0, 10, true), (Page{{UserId("alice"), UserId("bob")}, 2}));

  app::GetApplicationAuthListRequest other_type;
  other_type.set_app_id(demo.id());
  other_type.mutable_filter()->add_entity_type(app::Organization);
  app::GetApplicationAuthListResponse resp;
  ASSERT_TRUE(stub_->GetApplicationAuthList(Context().get(), other_type, &resp).ok());
  EXPECT_EQ(resp.total(), 0u);
}

// A seed that cannot be honoured stops the start instead of leaving a half-seeded backend.
TEST(PlatformApplicationSeed, MalformedApplicationsStopTheStart) {
  const std::string users = "users:\n  - {name: alice, password: Alice#2024}\n";
  // Each seed has one defect: an access entry for a user that does not exist, an app key used
  // twice, a missing secret, an unknown default_access value and a misspelt field name.
  const std::string cases[] = {
      "applications:\n  - {name: a, app_key: k, app_secret: s, access: [{user: nobody}]}\n",
      "applications:\n  - {name: a, app_key: k, app_secret: s}\n  - {name: b, app_key: k, app_secret: t}\n",
      "applications:\n  - {name: a, app_key: k}\n",
      "applications:\n  - {name: a, app_key: k, app_secret: s, default_access: Maybe}\n",
      "applications:\n  - {name: a, app_key: k, app_secret: s, login_callback_adr: http://h/}\n",
  };
  // This test does not use the fixture, whose SetUp would start a backend of its own. The process
  // id keeps the directories of parallel runs apart.
  const auto dir = std::filesystem::temp_directory_path() / ("platform-seed-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& apps : cases) {
    SCOPED_TRACE(apps);
    // The temporary stream is closed at the end of this statement, so the seed is complete on disk
    // before the backend reads it. Opening it truncates the seed of the previous turn.
    std::ofstream(dir / "seed.yaml") << users << apps;
    devbackend::BackendOptions options;
    options.redis_address = testsupport::RedisServer::Shared().address();
    options.data_dir = dir / "data";
    options.seed_file = dir / "seed.yaml";
    options.password_hash_rounds = 1;
    // The braces matter: written with parentheses, this statement would declare a new variable
    // called options instead of constructing a backend from the one above.
    EXPECT_THROW(devbackend::Backend{options}, std::exception);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ubff::platformtest
