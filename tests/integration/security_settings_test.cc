// The security settings against a staged settings service: single-value readers, and the set
// writer and reader.
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include <map>
#include <mutex>

#include <boost/json/serialize.hpp>

#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/settings/settings.pb.h"
#include "shared/security_settings.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::settings;
using testsupport::FakeBackend;
using testsupport::TestStack;

// Calls the readers and the writer of the security settings directly, without an HTTP request,
// against gRPC handlers that the tests stage. The fixture gives a test one stack and one call
// context; StageGet answers the lookup of a single key and StageList the listing of the whole set.
// Staging again replaces the earlier answer, so one test can walk through many stored values. The
// cookie readers turn malformed values into defaults, while the set reader fails on a cookie value
// that does not fit. Backend failures and decoding failures are told apart by IsBackend and
// IsPlain.
constexpr const char* kGet = "/qix.svc.settings.SettingsService/GetSettingByKey";
constexpr const char* kList = "/qix.svc.settings.SettingsService/ListSettingsByType";
constexpr const char* kUpsert = "/qix.svc.settings.SettingsService/BatchUpsertSettings";
// Differs from the cookie lifetimes staged below, so a result of 777 can only come from the
// fallback.
constexpr int64_t kAccessExpire = 777;

struct SecuritySettingsTest : ::testing::Test {
  TestStack stack{[](config::Config& c) { c.AccessExpire = kAccessExpire; }};
  http::RequestContext rc;
  // Built from stack and rc, so it must stay declared after them: members are initialised in
  // declaration order.
  app::Ctx ctx{stack.svc(), rc, logging::Logger(), nullptr};

  // GetSettingByKey answers `value` for `key`; nullopt answers without a setting; any other key
  // fails as an unknown key does.
  void StageGet(const std::string& key, std::optional<std::string> value) {
    // The handler runs after StageGet has returned, so it captures key and value by copy.
    stack.backend().On<pb::GetSettingByKeyRequest, pb::GetSettingByKeyResponse>(
        kGet, [=](const pb::GetSettingByKeyRequest& req, pb::GetSettingByKeyResponse& resp) {
          // Checking the type as well makes a reader that asks for the wrong type fail here.
          if (req.type() != "Security" || req.key() != key) return FakeBackend::Error(29, 500, "setting not found");
          // An empty string still creates a setting with an empty value, whereas nullopt leaves
          // the setting out of the answer.
          if (value) resp.mutable_setting()->set_value(*value);
          return grpc::Status::OK;
        });
  }
  // An empty list stages a successful answer with no settings, which is not the same as a failure.
  void StageList(const std::vector<std::pair<std::string, std::string>>& stored) {
    stack.backend().On<pb::ListSettingsByTypeRequest, pb::ListSettingsByTypeResponse>(
        kList, [=](const pb::ListSettingsByTypeRequest& req, pb::ListSettingsByTypeResponse& resp) {
          if (req.type() != "Security") return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "type");
          for (const auto& [k, v] : stored) {
            auto* s = resp.add_settings();
            s->set_type("Security");
            s->set_key(k);
            s->set_value(v);
          }
          return grpc::Status::OK;
        });
  }
};

TEST_F(SecuritySettingsTest, CookieLifetime) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    // What is stored, or 0 when it is absent or unusable; -5 becomes 0 and does not wrap around to
    // a huge number.
    uint64_t cookie;
    // The value after the fallback: 0 becomes AccessExpire, and a lifetime above the signed range
    // is capped, so UINT64_MAX gives INT64_MAX and not -1.
    int64_t access;
  } cases[] = {
      {"set", R"({"cookie_expire_in":3600})", 3600, 3600},
      {"0 means AccessExpire", R"({"cookie_expire_in":0})", 0, kAccessExpire},
      {"answer without a setting", std::nullopt, 0, kAccessExpire},
      {"empty value", "", 0, kAccessExpire},
      {"not JSON", "3600", 0, kAccessExpire},
      {"not an object", "[3600]", 0, kAccessExpire},
      {"member missing", R"({"other":1})", 0, kAccessExpire},
      {"member of another type", R"({"cookie_expire_in":"3600"})", 0, kAccessExpire},
      {"negative", R"({"cookie_expire_in":-5})", 0, kAccessExpire},
      {"beyond the signed range", R"({"cookie_expire_in":18446744073709551615})", UINT64_MAX, INT64_MAX},
  };
  for (const auto& c : cases) {
    StageGet("cookie_settings", c.stored);
    auto cookie = shared::GetCookieExpirationSettings(ctx);
    // A malformed value is not an error for these readers; only a failed lookup is, as the next
    // test shows.
    ASSERT_TRUE(cookie) << c.what;
    EXPECT_EQ(*cookie, c.cookie) << c.what;
    auto access = shared::GetAccessTokenExpire(ctx);
    ASSERT_TRUE(access) << c.what;
    EXPECT_EQ(*access, c.access) << c.what;
  }
}

TEST_F(SecuritySettingsTest, AFailedLookupIsTheReadersError) {
  // Staging a different key makes the lookup of cookie_settings fail, in contrast to an answer
  // without a setting, which falls back to AccessExpire.
  StageGet("not cookie_settings", "{}");
  auto access = shared::GetAccessTokenExpire(ctx);
  ASSERT_FALSE(access);
  ASSERT_TRUE(access.error().IsBackend());
  // This is the message of the gRPC status, not the text the handler gave to Error.
  EXPECT_EQ(access.error().status().message, "backend error");
  auto cookie = shared::GetCookieExpirationSettings(ctx);
  ASSERT_FALSE(cookie);
  EXPECT_TRUE(cookie.error().IsBackend());
}

TEST_F(SecuritySettingsTest, NothingIsCached) {
  StageGet("cookie_settings", R"({"cookie_expire_in":60})");
  EXPECT_EQ(*shared::GetAccessTokenExpire(ctx), 60);
  StageGet("cookie_settings", R"({"cookie_expire_in":120})");
  EXPECT_EQ(*shared::GetAccessTokenExpire(ctx), 120);
  // Two reads made two calls, so a changed setting takes effect on the next read.
  EXPECT_EQ(stack.backend().Calls(kGet).size(), 2u);
}

TEST_F(SecuritySettingsTest, LoginSettings) {
  StageGet("login_settings",
           R"({"force_update_pwd":true,"login_anomaly_detection":{"login_fail_check":{"enabled":true,"limit":3,)"
           R"("time_interval":300},"login_fail_strategy":"accountLock","lock_duration":600,)"
           R"("self_unlock_account":{"enabled":true,"strategy":"email"}}})");
  // Both login readers look up the same key, so one staged value serves them.
  EXPECT_TRUE(*shared::GetForceChangePwdSettings(ctx));
  auto d = shared::GetLoginAnomalyDetectionSettings(ctx);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->login_fail_check.enabled);
  EXPECT_EQ(d->login_fail_check.limit, 3u);
  EXPECT_EQ(d->login_fail_check.time_interval, 300u);
  EXPECT_EQ(d->login_fail_strategy, "accountLock");
  EXPECT_EQ(d->lock_duration, 600);
  EXPECT_EQ(d->self_unlock_account.strategy, "email");

  // Without login_anomaly_detection (or with one that does not decode) the lockout settings
  // fail, while force_update_pwd is still read.
  for (const char* stored : {R"({"force_update_pwd":true})", R"({"force_update_pwd":true,"login_anomaly_detection":null})",
                             R"({"force_update_pwd":true,"login_anomaly_detection":{"login_fail_check":{"limit":"3"}}})",
                             R"({"force_update_pwd":true,"login_anomaly_detection":"on"})"}) {
    StageGet("login_settings", stored);
    EXPECT_TRUE(*shared::GetForceChangePwdSettings(ctx)) << stored;
    auto failed = shared::GetLoginAnomalyDetectionSettings(ctx);
    ASSERT_FALSE(failed) << stored;
    // The lookup succeeded and the decoding failed, so the error is plain and not a backend one.
    EXPECT_TRUE(failed.error().IsPlain()) << stored;
  }

  // A value that is no object reads as false; a partial detection has zeros elsewhere.
  StageGet("login_settings", R"({"login_anomaly_detection":{"lock_duration":5}})");
  // force_update_pwd is missing from this object, which reads as false.
  EXPECT_FALSE(*shared::GetForceChangePwdSettings(ctx));
  EXPECT_EQ(shared::GetLoginAnomalyDetectionSettings(ctx)->lock_duration, 5);
  EXPECT_FALSE(shared::GetLoginAnomalyDetectionSettings(ctx)->login_fail_check.enabled);
  StageGet("login_settings", "true");
  EXPECT_FALSE(*shared::GetForceChangePwdSettings(ctx));

  // Staging replaces the handler, so login_settings is now an unknown key.
  StageGet("cookie_settings", "{}");
  EXPECT_FALSE(shared::GetForceChangePwdSettings(ctx));  // the lookup itself fails
}

TEST_F(SecuritySettingsTest, WriteSendsThePresentMembersWhole) {
  stack.backend().On<pb::BatchUpsertSettingsRequest, google::protobuf::Empty>(kUpsert, [](const auto&, auto&) {
    return grpc::Status::OK;
  });
  StageList({});
  shared::SecuritySettings updates;
  updates.allowed_origins = "a,b";
  // Only one flag is set; the nested settings keep their defaults and are still sent, as the
  // expected text below shows.
  updates.login_settings.emplace().force_update_pwd = true;
  ASSERT_TRUE(shared::WriteSecuritySettings(ctx, updates, rec::ToJson(updates), "42"));

  shared::SecuritySettings none;
  ASSERT_TRUE(shared::WriteSecuritySettings(ctx, none, rec::ToJson(none), "admin"));  // still one call, with no setting

  // The recorded requests cover the whole test: index 0 is the first write, index 1 the one
  // without members.
  auto reqs = stack.backend().Requests<pb::BatchUpsertSettingsRequest>(kUpsert);
  ASSERT_EQ(reqs.size(), 2u);
  ASSERT_EQ(reqs[0].settings_size(), 2);
  std::map<std::string, pb::Setting> sent;
  // Keyed by name so that the checks do not depend on the order within the batch.
  for (const auto& s : reqs[0].settings()) sent[s.key()] = s;
  // Values are stored as JSON, so even a plain string carries its quotes.
  EXPECT_EQ(sent["allowed_origins"].value(), R"("a,b")");
  // The object goes out complete, with zeros and empty strings for what was not set, so the writer
  // replaces the stored value rather than merging into it.
  EXPECT_EQ(sent["login_settings"].value(),
            R"({"force_update_pwd":true,"login_anomaly_detection":{"login_fail_check":{"enabled":false,"limit":0,)"
            R"("time_interval":0},"login_fail_strategy":"","lock_duration":0,"self_unlock_account":{"enabled":false,)"
            R"("strategy":""}}})");
  for (const auto& [key, s] : sent) {
    EXPECT_EQ(s.type(), "Security") << key;
    EXPECT_EQ(s.create_by(), "42") << key;
    EXPECT_EQ(s.update_by(), "42") << key;
    EXPECT_EQ(s.version(), "") << key;
    EXPECT_FALSE(s.has_create_time()) << key;
  }
  EXPECT_EQ(reqs[1].settings_size(), 0);

  // A non-numeric operator is recorded as nobody.
  updates.login_settings.reset();
  ASSERT_TRUE(shared::WriteSecuritySettings(ctx, updates, rec::ToJson(updates), "admin"));
  reqs = stack.backend().Requests<pb::BatchUpsertSettingsRequest>(kUpsert);
  ASSERT_EQ(reqs.size(), 3u);
  ASSERT_EQ(reqs[2].settings_size(), 1);
  EXPECT_EQ(reqs[2].settings(0).create_by(), "");
  EXPECT_EQ(reqs[2].settings(0).update_by(), "");

  // From here on the upsert fails, and the writer must report that instead of success.
  stack.backend().On<pb::BatchUpsertSettingsRequest, google::protobuf::Empty>(kUpsert, [](const auto&, auto&) {
    return FakeBackend::Error(47, 500, "");
  });
  auto failed = shared::WriteSecuritySettings(ctx, updates, rec::ToJson(updates), "42");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().IsBackend());
}

TEST_F(SecuritySettingsTest, ReadTakesObjectsStringsAndBareTexts) {
  // A stored null counts as not set, and an unknown key is skipped even though its value is an
  // array.
  StageList({{"allowed_origins", R"("a,b")"},
             {"cookie_settings", R"({"cookie_expire_in":60})"},
             {"captcha_settings", "null"},
             {"login_settings", R"({"force_update_pwd":true})"},
             {"unknown_key", "[1,2]"}});
  auto read = shared::ReadSecuritySettings(ctx);
  ASSERT_TRUE(read) << read.error().Text();
  // A JSON string is decoded, so its quotes are gone.
  EXPECT_EQ(read->allowed_origins, "a,b");
  ASSERT_TRUE(read->cookie_settings);
  EXPECT_EQ(read->cookie_settings->cookie_expire_in, 60u);
  EXPECT_FALSE(read->captcha_settings);
  ASSERT_TRUE(read->login_settings);
  EXPECT_TRUE(read->login_settings->force_update_pwd);
  // Members missing inside a stored object read as zero and do not make the read fail.
  EXPECT_EQ(read->login_settings->login_anomaly_detection.lock_duration, 0);
  EXPECT_FALSE(read->register_settings);  // not stored
  // A member that is not set is left out of the JSON altogether, not written as null.
  EXPECT_EQ(boost::json::serialize(rec::ToJson(*read)).find("register_settings"), std::string::npos);

  // Bare texts are taken as they stand, without surrounding quotes.
  struct Case {
    const char* stored;
    const char* taken;
  } texts[] = {{"a,b", "a,b"}, {R"("a,b)", "a,b"}, {R"(""a"")", "a"}, {"42", "42"}, {"", ""}, {R"(["x"])", R"(["x"])"}};
  // Quotes are stripped from either end on its own and more than once: "a,b with only an opening
  // quote gives a,b, and ""a"" gives a. The number 42 and the array are valid JSON but no strings,
  // so their text is kept.
  for (const auto& c : texts) {
    StageList({{"allowed_origins", c.stored}});
    auto r = shared::ReadSecuritySettings(ctx);
    ASSERT_TRUE(r) << c.stored;
    EXPECT_EQ(r->allowed_origins, c.taken) << c.stored;
  }
}

TEST_F(SecuritySettingsTest, ReadFailsOnAValueThatDoesNotFit) {
  // A JSON string, a bare text, a number in quotes and an empty value: none decodes to a
  // cookie_settings object. The empty one is accepted for allowed_origins and by the single-value
  // cookie readers, but not here.
  for (const char* stored : {R"("text")", "text", R"({"cookie_expire_in":"60"})", ""}) {
    StageList({{"cookie_settings", stored}});
    auto r = shared::ReadSecuritySettings(ctx);
    ASSERT_FALSE(r) << stored;
    EXPECT_TRUE(r.error().IsPlain()) << stored;
  }
  // The same reader with a failing call: the error is now the backend's, not a plain one.
  stack.backend().On<pb::ListSettingsByTypeRequest, pb::ListSettingsByTypeResponse>(
      kList, [](const auto&, auto&) { return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"); });
  auto r = shared::ReadSecuritySettings(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsBackend());
}

TEST_F(SecuritySettingsTest, WrittenValuesReadBack) {
  // Both handlers hold the map through a shared pointer, so what the upsert stores is what the
  // listing returns, and the map lives as long as either handler does.
  auto store = std::make_shared<std::map<std::string, std::string>>();
  stack.backend().On<pb::BatchUpsertSettingsRequest, google::protobuf::Empty>(
      kUpsert, [store](const pb::BatchUpsertSettingsRequest& req, google::protobuf::Empty&) {
        for (const auto& s : req.settings()) (*store)[s.key()] = s.value();
        return grpc::Status::OK;
      });
  stack.backend().On<pb::ListSettingsByTypeRequest, pb::ListSettingsByTypeResponse>(
      kList, [store](const auto&, pb::ListSettingsByTypeResponse& resp) {
        for (const auto& [k, v] : *store) {
          // No type is set on these settings, so the reader has to go by the key alone.
          auto* s = resp.add_settings();
          s->set_key(k);
          s->set_value(v);
        }
        return grpc::Status::OK;
      });
  shared::SecuritySettings all;
  // The comma and the quotes must survive being written as a JSON string and read back.
  all.allowed_origins = "a,\"b\"";
  all.cookie_settings = shared::CookieSettings{3600};
  all.captcha_settings = shared::CaptchaSettings{6};
  // The values are positional: the flag, then the fail check (enabled, limit 3, interval 300), the
  // strategy, the lock duration, and the self-unlock pair.
  all.login_settings = shared::LoginSettings{true, {{true, 3, 300}, "accountLock", 600, {true, "email"}}};
  all.register_settings = shared::RegisterSettings{true, {true, 10, 60}};
  ASSERT_TRUE(shared::WriteSecuritySettings(ctx, all, rec::ToJson(all), "1"));
  auto read = shared::ReadSecuritySettings(ctx);
  ASSERT_TRUE(read);
  // Comparing serialized text covers all five members at once, including whether each is present.
  EXPECT_EQ(boost::json::serialize(rec::ToJson(*read)), boost::json::serialize(rec::ToJson(all)));
}

}  // namespace
}  // namespace ubff
