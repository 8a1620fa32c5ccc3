// The system administrator's password check counts failed guesses per client address under the
// login settings' limit, so that it cannot be used to guess the password at leisure.
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include <boost/json/parse.hpp>

#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/settings/settings.pb.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::settings;
using testsupport::FakeBackend;

constexpr const char* kCheckPassword = "/qix.svc.settings.SettingsService/CheckSystemAdminPassword";

TEST(AdminPasswordCheck, FailedGuessesFromOneAddressLockItsChecks) {
  testsupport::TestStack stack;
  auto& b = stack.backend();
  b.On<pb::GetSettingByKeyRequest, pb::GetSettingByKeyResponse>(
      "/qix.svc.settings.SettingsService/GetSettingByKey", [](const auto& req, pb::GetSettingByKeyResponse& resp) {
        if (req.key() != "login_settings") return FakeBackend::Error(4, 40001, "setting not found");
        resp.mutable_setting()->set_value(
            R"({"login_anomaly_detection":{"login_fail_check":{"enabled":true,"limit":3,"time_interval":300},)"
            R"("login_fail_strategy":"accountLock","lock_duration":600}})");
        return grpc::Status::OK;
      });
  b.On<pb::CheckSystemAdminPasswordRequest, google::protobuf::Empty>(
      kCheckPassword, [](const pb::CheckSystemAdminPasswordRequest& r, auto&) {
        if (r.name() != "admin") return FakeBackend::Error(31, 10001, "system administrator not found");
        return r.password() == "right" ? grpc::Status::OK : FakeBackend::Error(10, 30101, "password is wrong");
      });
  auto check = [&](const std::string& address, const std::string& name, const std::string& password) {
    auto a = stack.Client().Request(
        "POST", "/v2/settings/check-system-admin-password",
        {{"Content-Type", "application/json"}, {"X-Wuvo-Req-From", "BS-AdminPlatform"}, {"X-Forwarded-For", address}},
        R"({"name":")" + name + R"(","password":")" + password + R"("})");
    return a ? boost::json::parse(a->body).at("code").as_int64() : -1;
  };

  struct Step {
    const char* address;
    const char* name;
    const char* password;
    int64_t code;
    size_t checks;  // calls the settings service has seen after the step
  } steps[] = {
      {"10.0.0.1", "admin", "right", 200, 1},     // a right password gives its attempt back
      {"10.0.0.1", "admin", "guess-1", 30101, 2},  // wrong passwords and unknown names count
      {"10.0.0.1", "root", "guess-2", 10001, 3},
      {"10.0.0.1", "admin", "guess-3", 30101, 4},
      {"10.0.0.1", "admin", "right", 10002, 4},  // past the limit: refused unasked, even when right
      {"10.0.0.1", "admin", "guess-4", 10002, 4},
      {"10.0.0.2", "admin", "right", 200, 5},  // another address counts apart
  };
  for (const auto& st : steps) {
    EXPECT_EQ(check(st.address, st.name, st.password), st.code) << st.address << " " << st.password;
    EXPECT_EQ(b.Calls(kCheckPassword).size(), st.checks) << st.address << " " << st.password;
  }
  auto ttl = stack.redis().Command(rt::Fiber::Thread(), {"TTL", "wuvo:settings:admin_password_locked:10.0.0.1"});
  ASSERT_TRUE(ttl);
  EXPECT_NEAR(ttl->integer, 600, 2);
}

}  // namespace
}  // namespace ubff
