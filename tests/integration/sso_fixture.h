// Staged backends for the session and single-sign-on tests: settings, users, tokens and
// applications answered by the fake backend from small tables a test fills.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qix/svc/application/application.grpc.pb.h"
#include "qix/svc/application/application.pb.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/settings/settings.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/token.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "support/test_stack.h"

namespace ubff::ssotest {

using testsupport::FakeBackend;

// The value SsoStack stores under "login_settings": three attempts in 300 seconds, then an account
// lock of 600 seconds with self-unlock off. It is character for character what Lockout(3, 300)
// builds.
inline const std::string kLockout3 =
    R"({"force_update_pwd":false,"login_anomaly_detection":{"login_fail_check":{"enabled":true,"limit":3,"time_interval":300},)"
    R"("login_fail_strategy":"accountLock","lock_duration":600,"self_unlock_account":{"enabled":false,"strategy":""}}})";

// Builds the same JSON as kLockout3 with another limit and window, so Lockout(0, 300) yields
// "limit":0,"time_interval":300. Both numbers go in unquoted because they are JSON numbers; the
// lock duration stays 600.
inline std::string Lockout(int limit, int window) {
  return R"({"force_update_pwd":false,"login_anomaly_detection":{"login_fail_check":{"enabled":true,"limit":)" +
         std::to_string(limit) + R"(,"time_interval":)" + std::to_string(window) +
         R"(},"login_fail_strategy":"accountLock","lock_duration":600,"self_unlock_account":{"enabled":false,"strategy":""}}})";
}

// The tables behind the fake backend, shared between a test and the handlers that Stage installs.
// The handlers take mu before they touch a map, since requests may be answered in parallel. Tests
// write the maps directly, without mu, so a test should change them only while no request is under
// way.
struct Directory {
  std::mutex mu;
  std::map<std::string, std::string> settings;                     // "Security" key -> value
  std::map<std::string, std::pair<std::string, std::string>> users;  // name -> (id, password)
  std::map<std::string, qix::svc::application::Application> apps;  // app key -> application
  std::map<std::string, std::string> secrets;                      // app key -> secret
  // Kept as int and cast to EffectType when answered. A user who is not listed is allowed, so a
  // test only enters the users it wants denied.
  std::map<std::string, int> effects;                              // user id -> access effect
  // One counter for user and application tokens together: a login followed by a code exchange
  // yields user-at-1 and then app-at-2. It is atomic because the token handlers count without
  // taking mu.
  std::atomic<int> tokens{0};
};

// Stages every method the sso routes call, answering from `d`.
inline void Stage(FakeBackend& b, std::shared_ptr<Directory> d, redis::Client& redis) {
  using namespace qix::svc;
  // Each handler that needs the tables holds its own copy of the shared pointer, so later edits
  // through d show in the next answer without staging again. The lookup goes by key alone; the
  // type is only echoed.
  b.On<settings::GetSettingByKeyRequest, settings::GetSettingByKeyResponse>(
      "/qix.svc.settings.SettingsService/GetSettingByKey", [d](const auto& req, auto& resp) {
        std::lock_guard lock(d->mu);
        auto it = d->settings.find(req.key());
        if (it == d->settings.end()) return FakeBackend::Error(4, 40001, "setting not found");
        resp.mutable_setting()->set_type(req.type());
        resp.mutable_setting()->set_key(req.key());
        resp.mutable_setting()->set_value(it->second);
        return grpc::Status::OK;
      });
  // An unknown name and a wrong password fail with different codes, 10001 and 30101. The login
  // tests rely on this, as only the second counts towards the lockout.
  b.On<user::CheckUserPasswordRequest, user::CheckUserPasswordResponse>(
      "/qix.svc.user.UserService/CheckUserPassword", [d](const auto& req, auto& resp) {
        std::lock_guard lock(d->mu);
        auto it = d->users.find(req.name());
        if (it == d->users.end()) return FakeBackend::Error(1, 10001, "");
        if (it->second.second != req.password()) return FakeBackend::Error(10, 30101, "");
        resp.set_id(it->second.first);
        return grpc::Status::OK;
      });
  b.On<user::BatchGetUsersRequest, user::BatchGetUsersResponse>(
      "/qix.svc.user.UserService/BatchGetUsers", [d](const auto& req, auto& resp) {
        std::lock_guard lock(d->mu);
        // The table is keyed by name, so each requested id needs a scan. Results follow the order
        // of the requested ids, and an id without a user is left out rather than failing the call.
        for (const auto& id : req.ids())
          for (const auto& [name, u] : d->users)
            if (u.first == id) {
              auto* r = resp.add_results();
              r->mutable_user()->set_id(id);
              r->mutable_user()->set_name(name);
            }
        return grpc::Status::OK;
      });
  b.On<user::GenerateUserTokenRequest, user::GenerateUserTokenResponse>(
      "/qix.svc.user.TokenService/GenerateUserToken", [d](const auto& req, auto& resp) {
        int n = ++d->tokens;
        resp.mutable_token()->set_access_token("user-at-" + std::to_string(n));
        // The lifetime is echoed from the request, so the answer a client sees shows what the
        // server asked for. User tokens are not written to Redis here; a test that needs one
        // stored must do so itself.
        resp.mutable_token()->set_expire_in(req.generate_access_token().expire_in());
        resp.mutable_token()->set_refresh_token("user-rt-" + std::to_string(n));
        return grpc::Status::OK;
      });
  // A plain pointer for the handlers to capture by value. It owns nothing, so the client must live
  // as long as these handlers can be called.
  redis::Client* r = &redis;
  b.On<user::GenerateApplicationTokenRequest, user::GenerateApplicationTokenResponse>(
      "/qix.svc.user.TokenService/GenerateApplicationToken", [d, r](const auto& req, auto& resp) {
        int n = ++d->tokens;
        // An application token is stored as a hash whose userId field names its owner. VerifyToken
        // and GetUserIdByToken below read that same key, so deleting it is how a test revokes a
        // token. No expiry is set.
        std::string at = "app-at-" + std::to_string(n);
        (void)r->HSet(rt::Fiber::Thread(), "wuvo:app:token:" + at, {{"userId", req.user_id()}});
        resp.mutable_token()->set_access_token(at);
        resp.mutable_token()->set_expire_in(req.generate_access_token().expire_in());
        // A refresh token is made only when the request asks for one: the OAuth exchange does, the
        // CAS routes do not. It shares the number of its access token, for example app-at-2 with
        // app-rt-2.
        if (req.has_generate_refresh_token()) {
          std::string rt = "app-rt-" + std::to_string(n);
          (void)r->HSet(rt::Fiber::Thread(), "wuvo:app:refresh_token:" + rt, {{"userId", req.user_id()}});
          resp.mutable_token()->set_refresh_token(rt);
        }
        return grpc::Status::OK;
      });
  b.On<user::VerifyTokenRequest, user::VerifyTokenResponse>(
      "/qix.svc.user.TokenService/VerifyToken", [r](const auto& req, auto& resp) {
        auto id = r->HGet(rt::Fiber::Thread(), "wuvo:app:token:" + req.token(), "userId");
        // HGet's result has two layers: the outer one must be tested before it is dereferenced,
        // and the inner one is empty when the field is missing. An unknown token is a normal
        // answer with ok false here, not an error.
        resp.set_ok(id && *id);
        return grpc::Status::OK;
      });
  b.On<user::GetUserIdByTokenRequest, user::GetUserIdByTokenResponse>(
      "/qix.svc.user.TokenService/GetUserIdByToken", [r](const auto& req, auto& resp) {
        auto id = r->HGet(rt::Fiber::Thread(), "wuvo:app:token:" + req.access_token(), "userId");
        // Unlike VerifyToken, asking for the owner of an unknown token fails, with code 30008.
        if (!id || !*id) return FakeBackend::Error(32, 30008, "");
        resp.set_user_id(**id);
        return grpc::Status::OK;
      });
  // A fixed answer whoever is named: no token is removed from Redis. Tests judge this call by the
  // requests the backend recorded.
  b.On<user::RevokeTokenByUserIdDeviceTypeRequest, user::RevokeTokenByUserIdDeviceTypeResponse>(
      "/qix.svc.user.TokenService/RevokeTokenByUserIdDeviceType", [](const auto&, auto& resp) {
        resp.add_device_names("PC-1");
        return grpc::Status::OK;
      });
  b.On<application::GetApplicationByAppKeyRequest, application::GetApplicationByAppKeyResponse>(
      "/qix.svc.application.ApplicationService/GetApplicationByAppKey", [d](const auto& req, auto& resp) {
        std::lock_guard lock(d->mu);
        auto it = d->apps.find(req.app_key());
        // An unknown key still answers OK, only with the application field unset, so the caller
        // has to notice the absence itself.
        if (it != d->apps.end()) *resp.mutable_application() = it->second;
        return grpc::Status::OK;
      });
  b.On<application::GetEntityAuthAccessRequest, application::GetEntityAuthAccessResponse>(
      "/qix.svc.application.ApplicationService/GetEntityAuthAccess", [d](const auto& req, auto& resp) {
        std::lock_guard lock(d->mu);
        auto it = d->effects.find(req.entity_id());
        resp.set_effect(it == d->effects.end() ? application::Allow : static_cast<application::EffectType>(it->second));
        return grpc::Status::OK;
      });
  b.On<application::VerifyApplicationSecretRequest, application::VerifyApplicationSecretResponse>(
      "/qix.svc.application.ApplicationService/VerifyApplicationSecret", [d](const auto& req, auto& resp) {
        std::lock_guard lock(d->mu);
        auto it = d->secrets.find(req.app_key());
        // An unknown application and a wrong secret look alike to the caller: an OK status with
        // is_valid false.
        resp.set_is_valid(it != d->secrets.end() && it->second == req.app_secret());
        return grpc::Status::OK;
      });
  b.On<audit_log::CreateAuditLogRequest, google::protobuf::Empty>("/qix.svc.audit_log.AuditLogService/CreateAuditLog",
                                                                 [](const auto&, auto&) { return grpc::Status::OK; });
}

// A stack with the sso tables: one user alice (id 42, password "pw"), one application "app-1"
// (secret "s3cret", callback on https://app.test), cookie lifetime 1200 seconds, lockout 3/300.
struct SsoStack {
  // Fills the tables first and stages the handlers last. The tweak goes to the stack's own
  // constructor, which runs before this body, so it can change the configuration but not the
  // tables.
  explicit SsoStack(const std::function<void(config::Config&)>& tweak = {}) : stack(tweak) {
    d->settings["cookie_settings"] = R"({"cookie_expire_in":1200})";
    d->settings["login_settings"] = kLockout3;
    d->users["alice"] = {"42", "pw"};
    // A second user, for tests that need a fresh attempt count or two names in one audit message.
    d->users["bob"] = {"43", "pw2"};
    qix::svc::application::Application a;
    a.set_id("a1");
    a.set_app_key("app-1");
    a.set_is_enabled(true);
    a.set_is_sso_enabled(true);
    a.set_login_callback_addr("https://app.test/callback");
    d->apps["app-1"] = a;
    d->secrets["app-1"] = "s3cret";
    Stage(stack.backend(), d, stack.redis());
  }
  testsupport::TestStack stack;
  // Declared after stack and therefore destroyed before it. The tables still outlive that moment
  // for as long as a handler holds its copy of the pointer.
  std::shared_ptr<Directory> d = std::make_shared<Directory>();
};

}  // namespace ubff::ssotest
