// No password, answer or token of the stand-in directory reaches a log line, not even at debug
// level and not when a call fails.
#include <gtest/gtest.h>

#include "base/log.h"
#include "directory_fixture.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"

namespace ubff::directorytest {
namespace {

namespace pb = qix::svc::user;

using DirectoryLogs = DirectoryTest;

// Runs calls that handle passwords, answers and tokens, some of them meant to fail, while stderr
// is captured. It then searches the captured log for every secret used or issued on the way.
TEST_F(DirectoryLogs, CarryNoSecret) {
  logging::Configure({.level = "debug"});
  logging::Flush();  // earlier lines are out before the capture starts
  testing::internal::CaptureStderr();
  // These values are known beforehand; tokens are appended once the service has issued them.
  std::vector<std::string> secrets = {"Secret-pw-1", "Secret-pw-2", "Secret-answer", "Admin-secret-pw"};

  // Seeding happens after the capture began, so the lines it logs are searched too.
  directory().Seed(
      YAML::Load("admins: [{name: root, password: Admin-secret-pw}]\n"
                 "users: [{name: alice, password: Secret-pw-1}]"));
  auto users = pb::UserService::NewStub(channel());
  auto tokens = pb::TokenService::NewStub(channel());
  google::protobuf::Empty empty;
  pb::GetUserRequest get;
  // The seed gives alice a name but no id, and the calls below need her id.
  get.set_name("alice");
  pb::GetUserResponse alice;
  ASSERT_TRUE(users->GetUser(Context().get(), get, &alice).ok());

  // The second password is wrong only until the change below makes it valid, so these checks have
  // to come first. Their results are ignored because only the logging matters.
  for (const auto* password : {"Secret-pw-1", "Secret-pw-2"}) {  // right, then wrong
    pb::CheckUserPasswordRequest check;
    check.set_name("alice");
    check.set_password(password);
    pb::CheckUserPasswordResponse checked;
    (void)users->CheckUserPassword(Context().get(), check, &checked);
  }
  pb::UpdateUserPasswordRequest change;
  change.set_id(alice.user().id());
  change.set_old_password("Secret-pw-1");
  change.set_new_password("Secret-pw-2");
  ASSERT_TRUE(users->UpdateUserPassword(Context().get(), change, &empty).ok());
  pb::ChangeUserSecurityQuestionAnswersRequest answers;
  answers.set_id(alice.user().id());
  auto* qa = answers.add_question_answers();
  qa->set_question_id("1");
  qa->set_answer("Secret-answer");
  ASSERT_TRUE(users->ChangeUserSecurityQuestionAnswers(Context().get(), answers, &empty).ok());
  qix::svc::settings::CheckSystemAdminPasswordRequest admin;
  admin.set_name("root");
  // The wrong password begins with the real one, so a search for the real one finds either in the
  // log.
  admin.set_password("Admin-secret-pw-wrong");
  (void)qix::svc::settings::SettingsService::NewStub(channel())->CheckSystemAdminPassword(Context().get(), admin,
                                                                                          &empty);

  pb::GenerateUserTokenRequest issue;
  issue.set_user_id(alice.user().id());
  issue.mutable_generate_access_token()->set_expire_in(60);
  issue.mutable_generate_refresh_token()->set_expire_in(600);
  pb::GenerateUserTokenResponse issued;
  ASSERT_TRUE(tokens->GenerateUserToken(Context().get(), issue, &issued).ok());
  secrets.push_back(issued.token().access_token());
  secrets.push_back(issued.token().refresh_token());
  pb::RefreshTokenRequest refresh;
  refresh.set_refresh_token(issued.token().refresh_token());
  refresh.set_expire_in(60);
  pb::RefreshTokenResponse refreshed;
  ASSERT_TRUE(tokens->RefreshToken(Context().get(), refresh, &refreshed).ok());
  // Taken out now, because the next call writes to the same response.
  secrets.push_back(refreshed.token().access_token());
  (void)tokens->RefreshToken(Context().get(), refresh, &refreshed);  // used: fails
  pb::RevokeTokenByUserIdDeviceTypeRequest revoke;
  revoke.add_user_ids(alice.user().id());
  revoke.add_device_types(pb::Desktop);
  pb::RevokeTokenByUserIdDeviceTypeResponse revoked;
  ASSERT_TRUE(tokens->RevokeTokenByUserIdDeviceType(Context().get(), revoke, &revoked).ok());

  logging::Flush();  // lines are written by the log's own thread
  // Ends the capture, so it has to come after the last call and the flush.
  const std::string logged = testing::internal::GetCapturedStderr();
  // Puts the default logging options back, so that tests run later in this process do not inherit
  // the debug level.
  logging::Configure({});
  // An empty capture would let every search below pass, so one line that must be there is looked
  // for first.
  EXPECT_NE(logged.find("created user"), std::string::npos);  // the log was captured
  for (const auto& secret : secrets) EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace ubff::directorytest
