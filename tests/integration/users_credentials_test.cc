// Password change and reset, the forced-change check, security questions and per-user settings,
// over HTTP against a small staged user directory.
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <map>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/settings/settings.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "support/test_stack.h"
#include "support/transport_key.h"

namespace ubff {
namespace {

namespace pb = qix::svc::user;
using testsupport::FakeBackend;
using testsupport::TestStack;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Runs the credential routes of a test stack whose backend handlers answer from one shared
// Directory of users, settings and a global switch. Building a Stack adds three users and
// registers the handlers; a test then posts through Call, reads the envelope, and checks what the
// backend recorded and what the Directory now holds. Handlers take the Directory's mutex, so a
// test must hold it when it touches that state between requests and release it before the next
// one. Registering a handler again for the same method replaces the staged one. Recorded calls add
// up over a Stack's life, so expected counts include the earlier posts of the same test.
constexpr const char* kUpdatePassword = "/qix.svc.user.UserService/UpdateUserPassword";
constexpr const char* kResetPassword = "/qix.svc.user.UserService/ResetUserPassword";
constexpr const char* kGetUser = "/qix.svc.user.UserService/GetUser";
constexpr const char* kGetSettings = "/qix.svc.user.UserService/GetUserSettings";
constexpr const char* kUpdateSettings = "/qix.svc.user.UserService/UpdateUserSettings";
constexpr const char* kGetQuestions = "/qix.svc.user.UserService/GetSecurityQuestions";
constexpr const char* kGetUserQuestions = "/qix.svc.user.UserService/GetUserSecurityQuestions";
constexpr const char* kChangeAnswers = "/qix.svc.user.UserService/ChangeUserSecurityQuestionAnswers";
constexpr const char* kCheckAnswers = "/qix.svc.user.UserService/CheckUserSecurityQuestionAnswers";
constexpr const char* kAudit = "/qix.svc.audit_log.AuditLogService/CreateAuditLog";

// Throws on malformed text. Parsed objects compare by content, so the order of members in an
// expected answer does not matter.
boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

// One key pair for the whole run, made on first use. Stack configures its private half and
// Transported encrypts with it, so the two must share this object.
const testsupport::TransportKey& Key() {
  static const testsupport::TransportKey key;
  return key;
}

// The user directory the fake user service answers from: users by id with their plain
// passwords, per-user settings, and the global forced-change switch.
struct Directory {
  // Guards all members below. It is not recursive, so code that holds it must not call SettingsOf
  // or wait for an answer whose handler locks it.
  std::mutex mu;
  // The records keep the password for the handlers to compare; GetUser strips it from its answer.
  std::map<std::string, pb::User> users;
  // Keyed by user id, then by setting. Reading through operator[] adds an empty map for an unknown
  // user, so "no settings" and "no such user" look the same here.
  std::map<std::string, std::map<std::string, std::string>> settings;
  bool force_update_pwd = false;
  // Seconds given to the next password change, raised by one first, so the first change is stamped
  // 1700000001. Each change thus gets a later time without a real clock.
  int64_t clock = 1700000000;
};

struct Stack {
  // With the flag on, requests must carry encrypted passwords and the service gets the private key
  // to open them; with it off no key is configured.
  explicit Stack(bool raw_pwd_to_rpc = false)
      : stack([raw_pwd_to_rpc](config::Config& c) {
          c.RawPwdToRpc = raw_pwd_to_rpc;
          if (raw_pwd_to_rpc) c.PasswordPrivateKey = Key().PrivateBase64();
        }) {
    // The three users differ in their contacts: alice has only a phone, bob only an e-mail
    // address, carol neither. The derived captcha type in GetUserSettings depends on this.
    AddUser("42", "alice", "old-pw", "13800138000", "");
    AddUser("43", "bob", "pw", "", "bob@example.com");
    AddUser("44", "carol", "pw", "", "");
    Stage();
  }

  // Takes no lock, so call it only while no request is running. An id that exists already has its
  // record replaced.
  void AddUser(const std::string& id, const std::string& name, const std::string& password, const std::string& phone,
               const std::string& email) {
    pb::User u;
    u.set_id(id);
    u.set_name(name);
    u.set_password(password);
    u.set_phone(phone);
    u.set_email(email);
    d->users[id] = u;
  }

  void Stage() {
    auto& b = stack.backend();
    // The local copy hides the member so that the handlers capture the shared pointer and not this
    // Stack. The member is destroyed before the backend is, and the copies keep the Directory
    // alive for handlers until then.
    auto d = this->d;
    b.On<pb::GetUserRequest, pb::GetUserResponse>(kGetUser, [d](const pb::GetUserRequest& req, pb::GetUserResponse& resp) {
      std::lock_guard lock(d->mu);
      // Matches on either the id or the name, whichever the request has set, and answers the first
      // hit in id order.
      for (const auto& [id, u] : d->users)
        if ((req.has_id() && req.id() == id) || (req.has_name() && req.name() == u.name())) {
          *resp.mutable_user() = u;
          resp.mutable_user()->clear_password();
          return grpc::Status::OK;
        }
      return FakeBackend::Error(pb::ErrUserNotFound, 10001, "");
    });
    b.On<pb::BatchGetUsersRequest, pb::BatchGetUsersResponse>(
        "/qix.svc.user.UserService/BatchGetUsers", [d](const pb::BatchGetUsersRequest& req, pb::BatchGetUsersResponse& resp) {
          std::lock_guard lock(d->mu);
          for (const auto& id : req.ids()) {
            // An unknown id gets an error entry in its own place and the call still succeeds, so
            // results line up with the requested ids.
            auto* r = resp.add_results();
            auto it = d->users.find(id);
            if (it == d->users.end()) {
              r->mutable_error()->set_code(pb::ErrUserNotFound);
              continue;
            }
            r->mutable_user()->set_id(id);
            r->mutable_user()->set_name(it->second.name());
          }
          return grpc::Status::OK;
        });
    b.On<pb::UpdateUserPasswordRequest, google::protobuf::Empty>(kUpdatePassword, [d](const auto& req, auto&) {
      std::lock_guard lock(d->mu);
      // The order of the checks decides the code: unknown user, then wrong old password, then
      // unchanged password. A wrong old password is therefore 30101 even if the new one equals it.
      auto it = d->users.find(req.id());
      if (it == d->users.end()) return FakeBackend::Error(pb::ErrUserNotFound, 10001, "");
      if (it->second.password() != req.old_password()) return FakeBackend::Error(pb::ErrWrongPassword, 30101, "");
      if (req.new_password() == req.old_password()) return FakeBackend::Error(pb::ErrSamePassword, 30102, "");
      it->second.set_password(req.new_password());
      it->second.mutable_pwd_update_time()->set_seconds(++d->clock);
      return grpc::Status::OK;
    });
    b.On<pb::ResetUserPasswordRequest, google::protobuf::Empty>(kResetPassword, [d](const auto& req, auto&) {
      std::lock_guard lock(d->mu);
      auto it = d->users.find(req.id());
      if (it == d->users.end()) return FakeBackend::Error(pb::ErrUserNotFound, 10001, "");
      // A reset needs no old password. The stored one matters only when the caller did not ask to
      // ignore a match.
      if (!req.ignore_same_password() && it->second.password() == req.new_password())
        return FakeBackend::Error(pb::ErrSamePassword, 30102, "");
      it->second.set_password(req.new_password());
      it->second.mutable_pwd_update_time()->set_seconds(++d->clock);
      return grpc::Status::OK;
    });
    b.On<pb::GetUserSettingsRequest, pb::GetUserSettingsResponse>(kGetSettings, [d](const auto& req, auto& resp) {
      std::lock_guard lock(d->mu);
      // A user without settings gets an empty map and not an error.
      for (const auto& [k, v] : d->settings[req.id()]) (*resp.mutable_settings())[k] = v;
      return grpc::Status::OK;
    });
    b.On<pb::UpdateUserSettingsRequest, google::protobuf::Empty>(kUpdateSettings, [d](const auto& req, auto&) {
      std::lock_guard lock(d->mu);
      // Keys that are not in the request keep their value, and a request without updates changes
      // nothing.
      for (const auto& u : req.updates()) d->settings[req.id()][u.key()] = u.value();
      return grpc::Status::OK;
    });
    b.On<qix::svc::settings::GetSettingByKeyRequest, qix::svc::settings::GetSettingByKeyResponse>(
        "/qix.svc.settings.SettingsService/GetSettingByKey", [d](const auto& req, auto& resp) {
          std::lock_guard lock(d->mu);
          // Any other setting is an error, so a service that asked for the wrong type or key would
          // fail the test and not read a default.
          if (req.type() != "Security" || req.key() != "login_settings") return FakeBackend::Error(29, 500, "");
          // The value is itself JSON text, such as {"force_update_pwd":true}, and the service has
          // to parse it.
          resp.mutable_setting()->set_value(std::string(R"({"force_update_pwd":)") + (d->force_update_pwd ? "true" : "false") + "}");
          return grpc::Status::OK;
        });
    b.On<qix::svc::audit_log::CreateAuditLogRequest, google::protobuf::Empty>(kAudit, [](const auto&, auto&) { return grpc::Status::OK; });
  }

  // As the admin console calls, unless `extra` names another caller kind.
  std::optional<testsupport::HttpAnswer> Post(const std::string& path, const std::string& body, Headers extra = {}) {
    // Asks for English, because some tests compare the message text.
    Headers h{{"Content-Type", "application/json"}, {"Accept-Language", "en"}};
    // The default caller kind is added only if the test gave none, so the header is never sent
    // twice.
    if (std::none_of(extra.begin(), extra.end(), [](const auto& x) { return x.first == "X-Wuvo-Req-From"; }))
      h.emplace_back("X-Wuvo-Req-From", "BS-AdminPlatform");
    h.insert(h.end(), extra.begin(), extra.end());
    return client.Request("POST", "/v2/user/user/" + path, h, body);
  }
  // The answer's envelope (a non-JSON answer fails the test).
  boost::json::value Call(const std::string& path, const std::string& body, Headers extra = {}) {
    auto a = Post(path, body, std::move(extra));
    // Without an HTTP answer the result is JSON null, which equals no expected envelope.
    if (!a) return nullptr;
    return Json(a->body);
  }
  // The n-th audit event sent (1-based), once it is out.
  qix::svc::audit_log::AuditLog AuditEvent(size_t n) {
    // The event may arrive after the HTTP answer, hence the wait. A timeout is reported but does
    // not end the function, so the size is checked again below and an empty record is returned if
    // the event is absent.
    EXPECT_TRUE(stack.backend().WaitForCalls(kAudit, n));
    auto events = stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(kAudit);
    return events.size() >= n ? events[n - 1].audit_log() : qix::svc::audit_log::AuditLog();
  }
  std::map<std::string, std::string> SettingsOf(const std::string& id) {
    // Returns a copy made under the lock, so the caller can look at it while requests go on.
    std::lock_guard lock(d->mu);
    return d->settings[id];
  }

  // The order of these members matters: the client is built last because it needs the port of the
  // running stack.
  TestStack stack;
  std::shared_ptr<Directory> d = std::make_shared<Directory>();
  testsupport::HttpClient client{stack.port()};
};

// The password as a client has to send it: encrypted when the stack runs with RawPwdToRpc, plain
// otherwise.
std::string Transported(bool raw, const std::string& password) { return raw ? Key().Encrypt(password) : password; }

// Log lines written while `fn` runs.
template <class F>
std::string LogsOf(F&& fn) {
  // Empties the log buffer first, so lines from before `fn` are not counted as its own. The second
  // flush brings the last lines out before the capture ends. Captures cannot be nested, so `fn`
  // must not call LogsOf.
  logging::Flush();
  testing::internal::CaptureStderr();
  fn();
  logging::Flush();
  return testing::internal::GetCapturedStderr();
}

// The backend must see the same plain passwords in both modes; only the form on the HTTP side
// differs.
TEST(UsersCredentials, ChangePasswordInBothTransports) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "RawPwdToRpc on" : "RawPwdToRpc off");
    Stack s(raw);
    // Starts at "true" so that the change to "false" below can be seen to come from the password
    // change.
    s.d->settings["42"]["force_change_pwd"] = "true";
    auto body = [&](const std::string& old_pw, const std::string& new_pw) {
      return R"({"id":"42","old_password":")" + old_pw + R"(","new_password":")" + new_pw + R"("})";
    };
    auto a = s.Call("update-user-password", body(Transported(raw, "old-pw"), Transported(raw, "new-pw")));
    EXPECT_EQ(a, Json(R"({"code":200,"message":"succeed","data":null})"));
    auto sent = s.stack.backend().Requests<pb::UpdateUserPasswordRequest>(kUpdatePassword);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].old_password(), "old-pw");
    EXPECT_EQ(sent[0].new_password(), "new-pw");
    EXPECT_EQ(s.SettingsOf("42").at("force_change_pwd"), "false");  // a pending forced change is done
    auto event = s.AuditEvent(1);
    EXPECT_EQ(event.event(), "修改密码");
    // The request carries only the id, so the name in the event has to come from a lookup.
    EXPECT_EQ(event.message(), "alice");

    // A wrong or unchanged password is the user service's answer; no settings are written then.
    EXPECT_EQ(s.Call("update-user-password", body(Transported(raw, "nope"), Transported(raw, "x"))).at("code"), 30101);
    // The first change left "new-pw" stored. It passes as the old password and is then refused for
    // being unchanged.
    EXPECT_EQ(s.Call("update-user-password", body(Transported(raw, "new-pw"), Transported(raw, "new-pw"))).at("code"), 30102);
    // Still the single write of the first, successful change.
    EXPECT_EQ(s.stack.backend().Calls(kUpdateSettings).size(), 1u);
  }
}

TEST(UsersCredentials, PasswordNotInTransportFormIsRefusedBeforeAnyCall) {
  Stack s(true);
  // Each update request below has one good and one bad password, so the old and the new field are
  // each seen to be checked.
  const std::string good = Key().Encrypt("old-pw");
  const std::string bad = "plain-Secret-7";
  std::string logs = LogsOf([&] {
    EXPECT_EQ(s.Call("update-user-password", R"({"id":"42","old_password":")" + bad + R"(","new_password":")" + good + R"("})"),
              Json(R"({"code":30103,"message":"password is invalid","data":null})"));
    EXPECT_EQ(s.Call("update-user-password", R"({"id":"42","old_password":")" + good + R"(","new_password":")" + bad + R"("})")
                  .at("code"),
              30103);
    EXPECT_EQ(s.Call("reset-user-password", R"({"id":"42","password":")" + bad + R"("})").at("code"), 30103);
  });
  EXPECT_TRUE(s.stack.backend().Calls(kUpdatePassword).empty());
  EXPECT_TRUE(s.stack.backend().Calls(kResetPassword).empty());
  EXPECT_TRUE(s.stack.backend().Calls(kUpdateSettings).empty());
  EXPECT_NE(logs.find("UpdateUserPassword failed, decrypt old password err: "), std::string::npos);
  EXPECT_NE(logs.find("UpdateUserPassword failed, decrypt new password err: "), std::string::npos);
  EXPECT_NE(logs.find("ResetUserPassword failed, decrypt password err: "), std::string::npos);
  // The rejected text is a password that someone typed, so it must not turn up in the log beside
  // the error.
  EXPECT_EQ(logs.find(bad), std::string::npos);
}

TEST(UsersCredentials, ResetPassword) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "RawPwdToRpc on" : "RawPwdToRpc off");
    Stack s(raw);
    struct Case {
      // JSON put in directly after the password value, so it has to begin with a comma or be
      // empty.
      std::string options;
      std::string oper;
      // The opposite of not_allow_same_password; leaving that option out means true.
      bool ignore_same;
      // The operator's id when it is a number, a negative one included: "-12" is passed on,
      // "admin" becomes "".
      const char* update_by;
      // The setting is written on every reset, as "false" too, so the third case clears the "true"
      // left by the second.
      const char* force;
    } cases[] = {
        {"", "7", true, "7", "false"},  // the same password is accepted by default
        {R"(,"not_allow_same_password":true,"force_change_password":true)", "admin", false, "", "true"},
        {R"(,"not_allow_same_password":false,"force_change_password":false)", "-12", true, "-12", "false"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      SCOPED_TRACE(c.options);
      // A different password per case, so the second case, which forbids reuse, is still accepted:
      // "pw-1" follows "pw-0".
      const std::string pw = "pw-" + std::to_string(i);
      auto a = s.Call("reset-user-password", R"({"id":"42","password":")" + Transported(raw, pw) + "\"" + c.options + "}",
                      {{"X-Wuvo-User-Id", c.oper}});
      EXPECT_EQ(a.at("code"), 200);
      auto sent = s.stack.backend().Requests<pb::ResetUserPasswordRequest>(kResetPassword);
      ASSERT_EQ(sent.size(), i + 1);
      EXPECT_EQ(sent[i].id(), "42");
      EXPECT_EQ(sent[i].new_password(), pw);
      EXPECT_EQ(sent[i].ignore_same_password(), c.ignore_same);
      EXPECT_EQ(sent[i].update_by(), c.update_by);
      EXPECT_EQ(s.SettingsOf("42").at("force_change_pwd"), c.force);
      auto event = s.AuditEvent(i + 1);
      EXPECT_EQ(event.event(), "重置密码");
      // Built from the id in the request, unlike the event of a password change, which has the
      // user's name.
      EXPECT_EQ(event.message(), "42重置密码");
    }
    // Refused as the same password: the answer is the user service's, and settings stay.
    auto a = s.Call("reset-user-password",
                    R"({"id":"42","password":")" + Transported(raw, "pw-2") + R"(","not_allow_same_password":true,"force_change_password":true})");
    // "pw-2" is what the last case of the table left stored.
    EXPECT_EQ(a.at("code"), 30102);
    // The refused request asked for a forced change, but the value of the last accepted reset
    // stands.
    EXPECT_EQ(s.SettingsOf("42").at("force_change_pwd"), "false");
  }
}

TEST(UsersCredentials, SettingsFailureAfterThePasswordChangedIsAnswered) {
  Stack s;
  // Only the settings write fails. The password handlers still work, so each operation breaks off
  // halfway, after the password is stored.
  s.stack.backend().On<pb::UpdateUserSettingsRequest, google::protobuf::Empty>(
      kUpdateSettings, [](const auto&, auto&) { return FakeBackend::Error(pb::ErrSettingsKeyIsRequired, 40404, "settings down"); });
  EXPECT_EQ(s.Call("update-user-password", R"({"id":"42","old_password":"old-pw","new_password":"new-pw"})").at("code"), 40404);
  EXPECT_EQ(s.Call("reset-user-password", R"({"id":"43","password":"p"})").at("code"), 40404);
  // Held to the end of the test. AuditEvent does not take this mutex, but SettingsOf would block
  // on it.
  std::lock_guard lock(s.d->mu);
  EXPECT_EQ(s.d->users["42"].password(), "new-pw");  // the password stays changed
  EXPECT_EQ(s.d->users["43"].password(), "p");
  // The failure is recorded in the audit events.
  EXPECT_EQ(s.AuditEvent(1).result(), qix::svc::audit_log::FailedLog);
  EXPECT_EQ(s.AuditEvent(2).result(), qix::svc::audit_log::FailedLog);
}

// A stored "true" forces a change. With any other value in the table, or none, it takes both the
// global switch and a password that was never changed.
TEST(UsersCredentials, ForceChangeRule) {
  struct Case {
    const char* stored;  // nullptr: no entry
    bool global;
    // Seconds, with 0 meaning that the field is absent, not that its time is zero.
    int64_t pwd_update_time;
    bool want;
  } cases[] = {
      {"true", false, 100, true},  // the administrator's flag wins over everything
      {"True", false, 0, false},   // only the exact text forces
      {"1", true, 100, false},
      {nullptr, true, 0, true},  // global switch and never changed
      {"false", true, 0, true},
      {nullptr, true, 100, false},
      {nullptr, false, 0, false},
  };
  Stack s;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + (c.global ? " global" : "") + " t=" + std::to_string(c.pwd_update_time));
    {
      // The block ends before the request below, since the handlers that answer it need the same
      // mutex.
      std::lock_guard lock(s.d->mu);
      // Earlier cases leave their entry behind, and a case with nullptr needs it gone.
      s.d->settings["42"].clear();
      if (c.stored) s.d->settings["42"]["force_change_pwd"] = c.stored;
      s.d->force_update_pwd = c.global;
      if (c.pwd_update_time) s.d->users["42"].mutable_pwd_update_time()->set_seconds(c.pwd_update_time);
      else s.d->users["42"].clear_pwd_update_time();
    }
    EXPECT_EQ(s.Call("check-user-force-change-password", R"({"id":"42"})"),
              Json(std::string(R"({"code":200,"message":"succeed","data":{"force_change_password":)") + (c.want ? "true" : "false") + "}}"));
  }
}

TEST(UsersCredentials, ForceChangeFollowsChangesAndResets) {
  Stack s;
  // Written without the lock because no request has been sent yet.
  s.d->force_update_pwd = true;
  auto check = [&] { return s.Call("check-user-force-change-password", R"({"id":"42"})").at("data").at("force_change_password"); };
  std::string logs = LogsOf([&] { EXPECT_EQ(check(), true); });  // never changed
  // Users are named by id in the log, never by their record.
  EXPECT_NE(logs.find("checking user force change password, user 42 last pwd_update_time is null, need change"), std::string::npos);
  EXPECT_EQ(logs.find("alice"), std::string::npos);
  EXPECT_EQ(logs.find("13800138000"), std::string::npos);

  // Later checks build on this state, so a failing step ends the test here.
  ASSERT_EQ(s.Call("update-user-password", R"({"id":"42","old_password":"old-pw","new_password":"pw-1"})").at("code"), 200);
  // The change stamped an update time and stored "false", so neither condition is left.
  EXPECT_EQ(check(), false);  // a recorded change satisfies the global switch
  ASSERT_EQ(s.Call("reset-user-password", R"({"id":"42","password":"pw-2","force_change_password":true})").at("code"), 200);
  // The reset stamped a time too, so only the stored "true" can be the cause here.
  EXPECT_EQ(check(), true);  // the administrator asked for a change
  ASSERT_EQ(s.Call("update-user-password", R"({"id":"42","old_password":"pw-2","new_password":"pw-3"})").at("code"), 200);
  // Changing the password themselves puts the stored flag back to "false".
  EXPECT_EQ(check(), false);
}

TEST(UsersCredentials, ForceChangeFailures) {
  Stack s;
  EXPECT_EQ(s.Call("check-user-force-change-password", R"({"id":"99"})").at("code"), 10001);
  // An unknown user ends the check before any settings are read.
  EXPECT_TRUE(s.stack.backend().Calls(kGetSettings).empty());
  // Now the user is found but the global switch cannot be read. That is answered as a failure with
  // the settings service's code, not as "no change needed".
  s.stack.backend().On<qix::svc::settings::GetSettingByKeyRequest, qix::svc::settings::GetSettingByKeyResponse>(
      "/qix.svc.settings.SettingsService/GetSettingByKey", [](const auto&, auto&) { return FakeBackend::Error(29, 40029, ""); });
  EXPECT_EQ(s.Call("check-user-force-change-password", R"({"id":"42"})").at("code"), 40029);
  // A user service that answers without a user: nobody to check.
  s.stack.backend().On<pb::GetUserRequest, pb::GetUserResponse>(kGetUser, [](const auto&, auto&) { return grpc::Status::OK; });
  // An OK answer with an empty response is treated like an unknown user.
  EXPECT_EQ(s.Call("check-user-force-change-password", R"({"id":"42"})").at("code"), 10001);
  auto a = s.Post("check-user-force-change-password", "{}");
  ASSERT_TRUE(a);
  // A missing id is refused by the HTTP status itself; the other failures here are codes in the
  // envelope.
  EXPECT_EQ(a->status, 400);
}

// This route reads the stored flag more loosely than the forced-change check does: "1", "t", "T",
// "TRUE" and "True" count as true here, while the check takes only "true".
TEST(UsersCredentials, GetUserSettings) {
  struct Case {
    std::string who;  // the request's identity keys
    std::map<std::string, std::string> stored;
    bool force;
    // A stored type that is not empty wins. Otherwise it is "sms" for a user with a phone, "email"
    // for one with only an address, and "" for one with neither.
    const char* captcha;
  } cases[] = {
      {R"("id":"42")", {{"captcha_type", "wechat"}}, false, "wechat"},
      {R"("id":"42")", {{"captcha_type", ""}}, false, "sms"},  // derived: alice has a phone
      {R"("name":"bob")", {}, false, "email"},                  // only an e-mail address
      {R"("id":"44")", {}, false, ""},                          // neither
      {R"("id":"42")", {{"force_change_pwd", "1"}}, true, "sms"},
      {R"("id":"42")", {{"force_change_pwd", "t"}}, true, "sms"},
      {R"("id":"42")", {{"force_change_pwd", "T"}}, true, "sms"},
      {R"("id":"42")", {{"force_change_pwd", "TRUE"}}, true, "sms"},
      {R"("id":"42")", {{"force_change_pwd", "true"}}, true, "sms"},
      {R"("id":"42")", {{"force_change_pwd", "True"}}, true, "sms"},
      {R"("id":"42")", {{"force_change_pwd", "False"}}, false, "sms"},
      {R"("id":"42")", {{"force_change_pwd", "yes"}}, false, "sms"},
      {R"("id":"42")", {{"force_change_pwd", ""}}, false, "sms"},
  };
  Stack s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who + " " + (c.stored.empty() ? "" : c.stored.begin()->second));
    {
      std::lock_guard lock(s.d->mu);
      // All three users get the same settings, so a case need not say which of them its key will
      // find.
      for (const char* id : {"42", "43", "44"}) s.d->settings[id] = c.stored;
    }
    EXPECT_EQ(s.Call("get-user-settings", "{" + c.who + "}"),
              Json(std::string(R"({"code":200,"message":"succeed","data":{"force_change_pwd":)") + (c.force ? "true" : "false") +
                   R"(,"captcha_type":")" + c.captcha + R"("}})"));
  }
  // The settings are read for the user found, whichever key named it.
  auto reads = s.stack.backend().Requests<pb::GetUserSettingsRequest>(kGetSettings);
  ASSERT_EQ(reads.size(), std::size(cases));
  // The third case names bob by name, yet the settings are asked for by his id.
  EXPECT_EQ(reads[2].id(), "43");

  // Counted beforehand to show that a request with neither id nor name is refused without a
  // lookup.
  const size_t lookups = s.stack.backend().Calls(kGetUser).size();
  EXPECT_EQ(s.Call("get-user-settings", "{}").at("code"), 10011);
  EXPECT_EQ(s.stack.backend().Calls(kGetUser).size(), lookups);
  EXPECT_EQ(s.Call("get-user-settings", R"({"name":"nobody"})").at("code"), 10001);
  // The unknown name was looked up, but no settings were read for it.
  EXPECT_EQ(s.stack.backend().Calls(kGetSettings).size(), std::size(cases));
}

TEST(UsersCredentials, UpdateUserSettings) {
  struct Case {
    std::string settings;  // the request's "settings" member, or "" for none
    // The updates in the order they must be sent: the forced-change flag before the captcha type.
    std::vector<std::pair<std::string, std::string>> updates;
    // A captcha_type that is present and not null selects the captcha event, even if it is empty
    // or comes with the other setting. Null counts as left out and gives the general event.
    const char* event;
    const char* message;
  } cases[] = {
      {R"({"force_change_pwd":true,"captcha_type":"email"})", {{"force_change_pwd", "true"}, {"captcha_type", "email"}}, "修改验证码获取方式", "修改alice验证码获取方式"},
      {R"({"captcha_type":""})", {}, "修改验证码获取方式", "修改alice验证码获取方式"},  // counts, changes nothing
      {R"({"captcha_type":null,"force_change_pwd":false})", {{"force_change_pwd", "false"}}, "修改账号配置", "修改alice账号配置"},
      {R"({})", {}, "修改账号配置", "修改alice账号配置"},
      {"", {}, "修改账号配置", "修改alice账号配置"},
  };
  Stack s;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.settings);
    // The fifth case leaves the member out altogether, which differs from sending an empty object
    // but must have the same effect.
    const std::string body = c.settings.empty() ? R"({"id":"42"})" : R"({"id":"42","settings":)" + c.settings + "}";
    EXPECT_EQ(s.Call("update-user-settings", body).at("code"), 200);
    auto sent = s.stack.backend().Requests<pb::UpdateUserSettingsRequest>(kUpdateSettings);
    ASSERT_EQ(sent.size(), i + 1);  // the call is made even with nothing to update
    EXPECT_EQ(sent[i].id(), "42");
    std::vector<std::pair<std::string, std::string>> updates;
    for (const auto& u : sent[i].updates()) updates.emplace_back(u.key(), u.value());
    EXPECT_EQ(updates, c.updates);
    auto event = s.AuditEvent(i + 1);
    EXPECT_EQ(event.event(), c.event);
    EXPECT_EQ(event.message(), c.message);
  }
  // A user named otherwise has the settings of the user found written.
  EXPECT_EQ(s.Call("update-user-settings", R"({"name":"bob","settings":{"captcha_type":"sms"}})").at("code"), 200);
  EXPECT_EQ(s.SettingsOf("43").at("captcha_type"), "sms");
  EXPECT_EQ(s.Call("update-user-settings", R"({"settings":{"captcha_type":"sms"}})").at("code"), 10011);
  // Five cases, bob's update and the refused request make this the seventh event, so a refusal is
  // audited as well.
  auto event = s.AuditEvent(std::size(cases) + 2);
  EXPECT_EQ(event.message(), "修改验证码获取方式");  // no id, no name
  // One more than the table: bob's update was sent, the request without a user was not.
  EXPECT_EQ(s.stack.backend().Calls(kUpdateSettings).size(), std::size(cases) + 1);
  // The events name the user the operation found: no reads after the answers.
  EXPECT_TRUE(s.stack.backend().Calls("/qix.svc.user.UserService/BatchGetUsers").empty());
}

TEST(UsersCredentials, SecurityQuestions) {
  Stack s;
  auto& b = s.stack.backend();
  b.On<google::protobuf::Empty, pb::GetSecurityQuestionsResponse>(kGetQuestions, [](const auto&, auto& resp) {
    for (const char* q : {"pet", "city", "school"}) {
      auto* x = resp.add_questions();
      x->set_id(std::string("q-") + q);
      x->set_question(q);
    }
    return grpc::Status::OK;
  });
  b.On<pb::GetUserSecurityQuestionsRequest, pb::GetUserSecurityQuestionsResponse>(kGetUserQuestions, [](const auto& req, auto& resp) {
    if (req.id() != "42") return FakeBackend::Error(pb::ErrUserNotFound, 10001, "");
    // Only the id is set. The answer checked below must then leave out the empty question text and
    // not send it as "".
    resp.add_questions()->set_id("q-city");
    return grpc::Status::OK;
  });
  b.On<pb::ChangeUserSecurityQuestionAnswersRequest, google::protobuf::Empty>(kChangeAnswers, [](const auto&, auto&) { return grpc::Status::OK; });
  b.On<pb::CheckUserSecurityQuestionAnswersRequest, google::protobuf::Empty>(kCheckAnswers, [](const auto& req, auto&) {
    // Accepts exactly one pair, whose answer is "Paris"; the question id is not looked at.
    if (req.question_answers_size() != 1 || req.question_answers(0).answer() != "Paris")
      return FakeBackend::Error(pb::ErrWrongSecurityAnswer, 40013, "wrong answer");
    return grpc::Status::OK;
  });

  // Uses a client of its own, because the helpers only post. The caller here is the user platform.
  auto a = s.stack.Client().Request("GET", "/v2/user/user/get-security-questions", {{"X-Wuvo-Req-From", "BS-UserPlatform"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body), Json(R"({"code":200,"message":"succeed","data":{"questions":[{"id":"q-pet","question":"pet"},)"
                                R"({"id":"q-city","question":"city"},{"id":"q-school","question":"school"}]}})"));
  EXPECT_EQ(s.Call("get-user-security-questions", R"({"id":"42"})"),
            Json(R"({"code":200,"message":"succeed","data":{"questions":[{"id":"q-city"}]}})"));
  EXPECT_EQ(s.Call("get-user-security-questions", R"({"id":"9"})").at("code"), 10001);

  const std::string answers = R"({"id":"42","question_answers":[{"question_id":"q-city","answer":"Paris"},{"question_id":"q-pet","answer":"Rex"}]})";
  EXPECT_EQ(s.Call("change-user-security-question-answers", answers), Json(R"({"code":200,"message":"succeed","data":null})"));
  auto sent = b.Requests<pb::ChangeUserSecurityQuestionAnswersRequest>(kChangeAnswers);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id(), "42");
  ASSERT_EQ(sent[0].question_answers_size(), 2);
  // The second pair is read to show that both arrive, in the order given.
  EXPECT_EQ(sent[0].question_answers(1).question_id(), "q-pet");
  EXPECT_EQ(sent[0].question_answers(1).answer(), "Rex");
  auto event = s.AuditEvent(1);
  EXPECT_EQ(event.event(), "设置密保问题");
  EXPECT_EQ(event.message(), "设置alice的密保问题");

  EXPECT_EQ(s.Call("check-user-security-question-answers", R"({"id":"42","question_answers":[{"question_id":"q-city","answer":"Paris"}]})"),
            Json(R"({"code":200,"message":"succeed","data":null})"));
  // The service's own code and message are passed through to the caller.
  EXPECT_EQ(s.Call("check-user-security-question-answers", R"({"id":"42","question_answers":[{"question_id":"q-city","answer":"Rome"}]})"),
            Json(R"({"code":40013,"message":"wrong answer","data":null})"));
  // A null entry is not a pair: the request does not bind.
  a = s.Post("check-user-security-question-answers", R"({"id":"42","question_answers":[null]})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);
  // The "Paris" and "Rome" requests made the two calls; the one with the null entry never got as
  // far as the backend.
  EXPECT_EQ(b.Calls(kCheckAnswers).size(), 2u);
}

// Runs each changing route against each kind of caller. An application may change a user only if
// that user came from an application and was created under the caller's own key; an administrator
// is not held to this.
TEST(UsersCredentials, AnApplicationChangesOnlyItsOwnUsers) {
  Stack s;
  s.stack.backend().On<pb::ChangeUserSecurityQuestionAnswersRequest, google::protobuf::Empty>(
      kChangeAnswers, [](const auto&, auto&) { return grpc::Status::OK; });
  s.AddUser("45", "own", "pw", "", "");
  s.AddUser("46", "keyless", "pw", "", "");
  auto made_by = [&](const std::string& id, const std::string& source, const std::string& create_by) {
    std::lock_guard lock(s.d->mu);
    s.d->users[id].mutable_ext()->set_source(source);
    s.d->users[id].set_create_by(create_by);
  };
  made_by("42", "", "7");      // created by an administrator
  made_by("45", "App", "501");  // created by application 501
  made_by("46", "App", "");     // an application user without creator

  struct Route {
    const char* path;
    std::string body_template;  // "@" stands for the user id
    // Its call count tells whether the change went through.
    const char* change;         // the user-service method that changes
    const char* op;             // names the denial in the log
    // True for the settings route alone, which looks the user up for administrators too.
    bool reads_user;            // looks the user up for every caller
  } routes[] = {
      {"update-user-password", R"({"id":"@","old_password":"pw","new_password":"pw-new"})", kUpdatePassword,
       "UpdateUserPassword", false},
      {"reset-user-password", R"({"id":"@","password":"taken-over"})", kResetPassword, "ResetUserPassword", false},
      {"change-user-security-question-answers", R"({"id":"@","question_answers":[{"question_id":"q","answer":"a"}]})",
       kChangeAnswers, "ChangeUserSecurityQuestionAnswers", false},
      {"update-user-settings", R"({"id":"@","settings":{"force_change_pwd":false}})", kUpdateSettings,
       "UpdateUserSettings", true},
  };
  const Headers app501{{"X-Wuvo-Req-From", "App"}, {"X-Wuvo-App-Key", "501"}, {"X-Wuvo-User-Id", "7"}};
  struct Caller {
    // The caller kind must come first for an application, because the loop below tells
    // applications apart by the first header's value.
    Headers headers;
    const char* user;
    int code;
  } callers[] = {
      {app501, "42", 30007},
      {{{"X-Wuvo-Req-From", "App"}}, "46", 30007},  // an empty key matches nobody
      {app501, "45", 200},
      {{{"X-Wuvo-User-Id", "7"}}, "42", 200},
  };
  // One capture around all combinations; the denials are looked up in it afterwards, route by
  // route.
  std::string logs = LogsOf([&] {
    for (const auto& r : routes) {
      for (const auto& c : callers) {
        SCOPED_TRACE(std::string(r.path) + " of " + c.user + " by " + c.headers.front().second);
        {
          std::lock_guard lock(s.d->mu);
          // Earlier rounds change passwords, and the update route needs "pw" as the old one, so
          // every user is put back before each request.
          for (auto& [id, u] : s.d->users) u.set_password("pw");
        }
        // Taken anew for each round, since the counts run on through all combinations.
        const size_t changes = s.stack.backend().Calls(r.change).size();
        const size_t reads = s.stack.backend().Calls(kGetUser).size();
        std::string body = r.body_template;
        // Replaces the single "@"; a template without one would make replace throw.
        body.replace(body.find('@'), 1, c.user);
        EXPECT_EQ(s.Call(r.path, body, c.headers).at("code"), c.code);
        EXPECT_EQ(s.stack.backend().Calls(r.change).size(), changes + (c.code == 200 ? 1 : 0));
        // Other callers are let through unread, as before.
        const bool app = c.headers.front().second == "App";
        // An application costs exactly one lookup, also on the settings route, where the
        // permission check and the operation share it.
        EXPECT_EQ(s.stack.backend().Calls(kGetUser).size(), reads + (app || r.reads_user ? 1 : 0));
      }
    }
  });
  for (const auto& r : routes) {
    // The line gives the user's source, empty here, and creator, 7, which is why key 501 was
    // turned away from user 42.
    EXPECT_NE(logs.find(std::string(r.op) + " failed, appKey 501 has no permission to update user 42. user source: , createBy: 7"),
              std::string::npos)
        << r.op;
  }
}

}  // namespace
}  // namespace ubff
