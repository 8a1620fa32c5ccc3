// Creating users over HTTP: generated names, where users come from, and the batch checks.
#include <gtest/gtest.h>

#include "support/transport_key.h"
#include "users_fixture.h"

namespace ubff {
namespace {

using namespace userstest;

// Posts users to the single and the batch create route of a UsersStack and checks the outcome from
// both ends: the envelope code in the HTTP answer, and the protobuf requests and audit events that
// came out at the backend. Configuration is fixed when a stack is built, so tests that vary it
// build a stack per setting, while the others run a table of cases through one stack. Recorded
// requests pile up over a stack's life, which is why the tests take the latest one or count from
// the start. A backend handler must be replaced before the post that should meet it.
std::shared_ptr<app::IdGenerator> FixedMachineIds() {
  // New answers a wrapper, so the generator is dereferenced and moved out into the shared pointer.
  // The tests look only at the "user_" prefix and that something follows it, so no expectation
  // hangs on the number 5.
  return std::move(*app::IdGenerator::New({.machine_id = 5}));
}

TEST(CreateUser, GeneratedNamesAndThePasswordTransport) {
  // One key serves the whole table: the ciphertext in a case's body is made before that case's
  // stack exists, and each stack is then given the matching private half.
  testsupport::TransportKey key;
  struct Case {
    const char* what;
    bool random_names;
    // When on, the body must carry the password encrypted and the backend gets it decrypted; when
    // off, the text is forwarded untouched.
    bool raw_to_rpc;
    std::string body;
    // The code inside the JSON envelope, not the HTTP status.
    int code;
  } cases[] = {
      {"generated name, password forwarded as is", true, false, R"({"user":{"display_name":"D"}})", 200},
      {"generated name, encrypted password", true, true, R"({"user":{"password":")" + key.Encrypt("pw-1") + R"("}})", 200},
      {"generated name, empty password cannot be decoded", true, true, R"({"user":{}})", 30103},
      {"random names off", false, false, R"({"user":{"password":"x"}})", 10004},
      {"no user at all", false, false, R"({})", 10004},
  };
  for (const auto& c : cases) {
    UsersStack s([&](config::Config& conf) {
      conf.enable_random_user = c.random_names;
      conf.RawPwdToRpc = c.raw_to_rpc;
      conf.PasswordPrivateKey = key.PrivateBase64();
    });
    // Set before the first post, because a generated name needs a generator; without one the
    // request ends in code 500.
    s.stack.svc().Ids = FixedMachineIds();
    auto a = s.Post("/create-user", c.body);
    ASSERT_TRUE(a) << c.what;
    auto body = Json(a->body);
    EXPECT_EQ(body.at("code"), c.code) << c.what << ": " << a->body;
    const auto created = s.stack.backend().Requests<pb::CreateUserRequest>(kCreateUser);
    if (c.code != 200) {
      // A refused request must stop before the user service, so nothing may be recorded there.
      EXPECT_TRUE(created.empty()) << c.what;
      // The audit names the user as far as it got: a name generated before the failure is shown.
      const auto event = s.AuditEvents(1).at(0);
      EXPECT_EQ(event.first, "创建用户");
      const bool named = event.second.starts_with("新建用户user_");
      EXPECT_EQ(named, c.random_names) << event.second;
      if (!c.random_names) {
        EXPECT_EQ(event.second, "新建用户") << c.what;
      }
      continue;
    }
    ASSERT_EQ(created.size(), 1u) << c.what;
    const std::string name = created[0].user().name();
    // The prefix alone is 5 characters, so a longer name proves that an id was appended.
    EXPECT_TRUE(name.starts_with("user_") && name.size() > 5) << name;
    EXPECT_EQ(body.at("data").at("user").at("name"), name.c_str());
    // The first case sends no password and still succeeds, so the field arrives empty. The second
    // sends ciphertext and must arrive as "pw-1".
    EXPECT_EQ(created[0].user().password(), c.raw_to_rpc ? "pw-1" : "") << c.what;
    const std::string id(body.at("data").at("user").at("id").as_string());
    // The whole map is compared: the new user gets this one setting and no other, stored under the
    // id the answer gave.
    EXPECT_EQ(s.d->settings[id], (std::map<std::string, std::string>{{"random_username", "true"}}));
    EXPECT_EQ(s.AuditEvents(1).at(0), (std::pair<std::string, std::string>{"创建用户", "新建用户" + name}));
  }
}

TEST(CreateUser, WithoutAnIdGeneratorAGeneratedNameFails) {
  UsersStack s([](config::Config& c) { c.enable_random_user = true; });
  // The switch stays on but the generator is gone, so the failure comes from making the name and
  // not from the configuration.
  s.stack.svc().Ids.reset();
  auto a = s.Post("/create-user", R"({"user":{"password":"p"}})");
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("code"), 500);
  EXPECT_TRUE(s.stack.backend().Calls(kCreateUser).empty());
  // A named user needs no id.
  a = s.Post("/create-user", R"({"user":{"name":"neo","password":"p"}})");
  EXPECT_EQ(Json(a->body).at("code"), 200);
}

// Each user goes through both routes, which must derive the same source and creator.
TEST(CreateUser, SourceCreatorAndPasswordChangeTime) {
  struct Case {
    Headers headers;
    const char* create_by;  // in the request's user; "" for none
    const char* source;
    // An "App" caller's key replaces the requested creator, so "9" becomes "501", and a key that
    // is no number gives "" even though a user id came along. For other callers a requested
    // creator wins over the user id, and the id "admin", not being a number, gives "".
    const char* sent_create_by;
  } cases[] = {
      {{{"X-Wuvo-Req-From", "App"}, {"X-Wuvo-App-Key", "501"}, {"X-Wuvo-User-Id", "7"}}, "9", "App", "501"},
      {{{"X-Wuvo-Req-From", "App"}, {"X-Wuvo-App-Key", "key-a"}, {"X-Wuvo-User-Id", "7"}}, "", "App", ""},
      {{{"X-Wuvo-Req-From", "app"}, {"X-Wuvo-App-Key", "501"}, {"X-Wuvo-User-Id", "7"}}, "", "", "7"},  // case matters
      {{{"X-Wuvo-User-Id", "7"}}, "9", "", "9"},
      {{{"X-Wuvo-User-Id", "7"}}, "", "", "7"},
      {{{"X-Wuvo-User-Id", "admin"}}, "", "", ""},
  };
  UsersStack s;
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "u" + std::to_string(n++);
    // The creator is present in the JSON even when the case has none, so an empty string has to
    // count as absent.
    const std::string user = R"({"name":")" + name + R"(","password":"p","pwd_update_time":1700000000,"create_by":")" +
                             c.create_by + R"("})";
    auto a = s.Post("/create-user", R"({"user":)" + user + "}", c.headers);
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("code"), 200) << a->body;
    auto batch = s.Post("/batch-create-users", R"({"users":[)" + user + "]}", c.headers);
    ASSERT_TRUE(batch);
    // One stack serves all cases, so the last recorded request is the one this case caused.
    const auto single = s.stack.backend().Requests<pb::CreateUserRequest>(kCreateUser).back().user();
    const auto batched = s.stack.backend().Requests<pb::BatchCreateUsersRequest>(kBatchCreateUsers).back().users(0);
    for (const auto& sent : {single, batched}) {
      EXPECT_EQ(sent.ext().source(), c.source) << name;
      EXPECT_EQ(sent.create_by(), c.sent_create_by) << name;
      EXPECT_FALSE(sent.has_pwd_update_time()) << name;  // the service stamps it itself
    }
  }
}

TEST(CreateUser, RejectedPasswordAndInvalidInput) {
  UsersStack s;
  s.stack.backend().On<pb::CreateUserRequest, pb::CreateUserResponse>(
      kCreateUser, [](const auto&, auto&) { return FakeBackend::Error(pb::ErrWrongPassword, 30101, "weak"); });
  s.stack.backend().On<pb::BatchCreateUsersRequest, pb::BatchCreateUsersResponse>(
      kBatchCreateUsers, [](const auto&, auto&) { return FakeBackend::Error(pb::ErrWrongPassword, 30101, "weak"); });
  // The first two cases reach the backend, whose 30101 is answered as 30103. The other three get
  // codes of their own, which shows that those checks run before the call.
  struct Case {
    const char* path;
    const char* body;
    int code;
  } cases[] = {
      {"/create-user", R"({"user":{"name":"a","password":"p"}})", 30103},  // sub-code 10
      {"/batch-create-users", R"({"users":[{"name":"a","password":"p"}]})", 30103},
      {"/create-user", R"({"user":{"name":"a"}})", 30104},
      {"/create-user", R"({"user":{"name":"a","password":"p","email":"a@b.c"}})", 10006},
      {"/create-user", R"({"user":{"name":"a","password":"p","phone":"12800138000"}})", 10005},
  };
  for (const auto& c : cases) {
    auto a = s.Post(c.path, c.body);
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body).at("code"), c.code) << c.body;
  }
}

TEST(BatchCreateUsers, ChecksTheWholeListBeforeSendingIt) {
  // A limit of 2 lets a list of three exceed it and a list of two meet it exactly.
  UsersStack s([](config::Config& c) { c.MaxBatchRequestNum = 2; });
  s.stack.backend().On<pb::BatchCreateUsersRequest, pb::BatchCreateUsersResponse>(
      kBatchCreateUsers, [](const pb::BatchCreateUsersRequest& req, pb::BatchCreateUsersResponse& resp) {
        // Ids are counted over created users only; "bad" gets an error result and uses up none.
        int id = 1;
        for (const auto& u : req.users()) {
          auto* r = resp.add_results();
          if (u.name() == "bad") {
            r->mutable_error()->set_code(pb::ErrUserIdAlreadyExist);
            continue;
          }
          *r->mutable_user() = u;
          r->mutable_user()->set_id(std::to_string(id++));
        }
        return grpc::Status::OK;
      });
  struct Case {
    const char* users;
    int code;
    // Positions in these messages count from zero: a fault in the second user reads "index:1".
    const char* message;  // in English
  } cases[] = {
      {R"([{"name":"a","password":"p"},{"name":"b","password":"p"},{"name":"c","password":"p"}])", 30010, "request number is exceeded"},
      {R"([{"name":"a","password":"p"},{"password":"p"}])", 10004, "username cannot be empty. on index:1"},
      {R"([{"name":"a","password":"p"},{"name":"b"}])", 30104, "password cannot be empty. on index:1"},
      {R"([{"name":"a","password":"p","email":"x@y"}])", 10006, "email is invalid. x@y"},
      {R"([{"name":"a","password":"p","email":"m@x.io"},{"name":"b","password":"p","email":"m@x.io"}])", 30011,
       "param conflict. has same Email: m@x.io"},
      {R"([{"name":"a","password":"p","phone":"13800138000"},{"name":"b","password":"p","phone":"13800138000"}])", 30011,
       "param conflict. has same Phone: 13800138000"},
      {R"([{"name":"a","password":"p"},{"name":"a","password":"p"}])", 30011, "param conflict. has same Name: a"},
  };
  for (const auto& c : cases) {
    auto a = s.Post("/batch-create-users", std::string(R"({"users":)") + c.users + "}", {{"Accept-Language", "en"}});
    ASSERT_TRUE(a);
    auto body = Json(a->body);
    EXPECT_EQ(body.at("code"), c.code) << c.users;
    EXPECT_EQ(body.at("message"), c.message) << c.users;
  }
  // None of the refused lists may go out, not even their valid users. It also means the counts
  // below start from zero.
  EXPECT_TRUE(s.stack.backend().Calls(kBatchCreateUsers).empty());

  // Names differing in case are different names; exactly the limit is allowed. A user the
  // service could not create is left out of the answer.
  auto a = s.Post("/batch-create-users", R"({"users":[{"name":"Ann","password":"p"},{"name":"bad","password":"p"}]})");
  ASSERT_TRUE(a);
  auto body = Json(a->body);
  EXPECT_EQ(body.at("code"), 200) << a->body;
  ASSERT_EQ(body.at("data").at("users").as_array().size(), 1u);
  EXPECT_EQ(body.at("data").at("users").at(0).at("name"), "Ann");
  a = s.Post("/batch-create-users", R"({"users":[{"name":"ann","password":"p"},{"name":"Ann","password":"p"}]})");
  EXPECT_EQ(Json(a->body).at("code"), 200);
  auto sent = s.stack.backend().Requests<pb::BatchCreateUsersRequest>(kBatchCreateUsers);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].partial_create());

  // An empty list is sent as it is and answers null.
  a = s.Post("/batch-create-users", R"({"users":[]})");
  // The answer holds null here, not an empty array.
  EXPECT_EQ(Json(a->body), Json(R"({"code":200,"message":"succeed","data":{"users":null}})"));

  // Seven refused lists and three accepted ones make ten events, since refused requests are
  // audited too. The messages are searched for, not indexed, so the order of arrival does not
  // matter.
  const auto events = s.AuditEvents(std::size(cases) + 3);
  for (const char* message : {"新建用户[Ann,bad]", "新建用户[ann,Ann]", "新建用户[]", "新建用户[a,b,c]"})
    EXPECT_NE(std::find(events.begin(), events.end(), std::pair<std::string, std::string>{"创建用户", message}), events.end())
        << message;
}

}  // namespace
}  // namespace ubff
