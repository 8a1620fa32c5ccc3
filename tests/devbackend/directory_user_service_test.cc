// UserService of the stand-in directory through the generated client: what the system relies on.
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <functional>

#include "directory_fixture.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"
#include "rpc/error_detail.h"

namespace ubff::directorytest {
namespace {

namespace pb = qix::svc::user;

// Calls the user service through its generated stub and judges it by its answers alone: responses,
// error codes, and what later calls can still read or log in with. Tests build users with NewUser
// or the fixture's CreateUser, make a change, then confirm it through Get, CheckByName or a list.
// Refused calls are often followed by such a read, to show that nothing was stored. Ids like
// "424242" and "999999" stand for users that do not exist.
class DirectoryUsers : public DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    users_ = pb::UserService::NewStub(channel());
  }
  pb::UserService::Stub& users() { return *users_; }

  // The status is returned unchecked, so the same helper serves successes and expected failures.
  // When created is given it is overwritten in both cases, and lang goes into the call's context
  // to choose the language of error texts.
  grpc::Status Create(const pb::User& user, pb::User* created = nullptr, const std::string& lang = {}) {
    pb::CreateUserRequest req;
    *req.mutable_user() = user;
    pb::CreateUserResponse resp;
    auto status = users_->CreateUser(Context(lang).get(), req, &resp);
    if (created != nullptr) *created = resp.user();
    return status;
  }
  // A failed lookup is recorded but does not end the test. The caller then gets the user of an
  // unfilled response, so later checks on it may fail too.
  pb::User Get(const std::string& id) {
    pb::GetUserRequest req;
    req.set_id(id);
    pb::GetUserResponse resp;
    EXPECT_TRUE(users_->GetUser(Context().get(), req, &resp).ok());
    return resp.user();
  }
  // Serves as the login probe: it tells whether a password works now, and which error a refused
  // one gives. The id in the answer is dropped.
  grpc::Status CheckByName(const std::string& name, const std::string& password) {
    pb::CheckUserPasswordRequest req;
    req.set_name(name);
    req.set_password(password);
    pb::CheckUserPasswordResponse resp;
    return users_->CheckUserPassword(Context().get(), req, &resp);
  }

 private:
  std::unique_ptr<pb::UserService::Stub> users_;
};

// The default password is one the service accepts, and tests log in with it later. Email and phone
// left empty do not clash: bob and nopass below are both created without either.
pb::User NewUser(const std::string& name, const std::string& email = {}, const std::string& phone = {},
                 const std::string& password = "Passw0rd!") {
  pb::User u;
  u.set_name(name);
  u.set_email(email);
  u.set_phone(phone);
  u.set_password(password);
  return u;
}

// The ids, the unique name, email and phone, and the rejected inputs are checked against one
// stored alice.
TEST_F(DirectoryUsers, CreateAssignsIdsAndKeepsIdentitiesUnique) {
  pb::User alice;
  ASSERT_TRUE(Create(NewUser("alice", "alice@example.com", "13800000001"), &alice).ok());
  EXPECT_FALSE(alice.id().empty());
  EXPECT_TRUE(alice.password().empty());      // never answered
  EXPECT_FALSE(alice.has_pwd_update_time());  // not changed yet: a forced change still applies
  EXPECT_TRUE(alice.has_create_time());

  // Each duplicate case clashes with alice in one field only, so the sub code must name that
  // field. For example, alice2 has a new name and no phone but reuses her email. The outer code
  // 10003 is the same for the three.
  struct Case {
    pb::User user;
    int32_t sub_code;
    int32_t code;
  } cases[] = {
      {NewUser("alice"), pb::ErrUserNameAlreadyExist, 10003},
      {NewUser("alice2", "alice@example.com"), pb::ErrUserEmailAlreadyExist, 10003},
      {NewUser("alice3", "", "13800000001"), pb::ErrUserPhoneAlreadyExist, 10003},
      {NewUser(""), pb::ErrUserNameIsRequired, 10004},
      {NewUser("shorty", "", "", "12345"), pb::ErrWrongPassword, 30103},  // the service rejects the password
  };
  for (const auto& c : cases) EXPECT_TRUE(HasError(Create(c.user), c.sub_code, c.code)) << c.user.name();

  pb::User bob;
  ASSERT_TRUE(Create(NewUser("bob"), &bob).ok());
  EXPECT_NE(bob.id(), alice.id());
  // Without a password a user exists but cannot log in.
  ASSERT_TRUE(Create(NewUser("nopass", "", "", "")).ok());
  // An account without a password is not opened by an empty one; the answer is the same as for a
  // wrong password.
  EXPECT_TRUE(HasError(CheckByName("nopass", ""), pb::ErrWrongPassword, 30101));
}

// The same duplicate is sent twice with only the language changed. Both texts must have the user's
// name filled in, and they are read from the error detail carried by the gRPC status.
TEST_F(DirectoryUsers, ErrorsSpeakTheCallersLanguage) {
  ASSERT_TRUE(Create(NewUser("alice")).ok());
  const auto zh = Create(NewUser("alice"), nullptr, "zh-CN");
  EXPECT_EQ(rpc::FirstErrorDetail(rpc::FromGrpc(zh)).detail.error().localized_message(), "用户名alice已存在");
  const auto en = Create(NewUser("alice"), nullptr, "en");
  EXPECT_EQ(rpc::FirstErrorDetail(rpc::FromGrpc(en)).detail.error().localized_message(), "user name alice already exists");
}

TEST_F(DirectoryUsers, CheckUserPasswordByEveryIdentity) {
  const std::string id = CreateUser("alice", "Passw0rd!", "alice@example.com", "13800000001");
  CreateUser("bob", "An0ther!");
  // Each case fills in one way of naming the user, and the last fills in none. With set_unknown
  // the caller does not say what kind of text it is, and the service has to match it as name,
  // email or phone.
  struct Case {
    std::function<void(pb::CheckUserPasswordRequest&)> identity;
    std::string password;
    int32_t sub_code;  // 0: the call succeeds with alice's id
    int32_t code;
  } cases[] = {
      {[](auto& r) { r.set_name("alice"); }, "Passw0rd!", 0, 0},
      {[](auto& r) { r.set_email("alice@example.com"); }, "Passw0rd!", 0, 0},
      {[](auto& r) { r.set_phone("13800000001"); }, "Passw0rd!", 0, 0},
      {[](auto& r) { r.set_unknown("alice"); }, "Passw0rd!", 0, 0},
      {[](auto& r) { r.set_unknown("alice@example.com"); }, "Passw0rd!", 0, 0},
      {[](auto& r) { r.set_unknown("13800000001"); }, "Passw0rd!", 0, 0},
      {[](auto& r) { r.set_name("alice"); }, "An0ther!", pb::ErrWrongPassword, 30101},  // bob's password
      {[](auto& r) { r.set_name("alice"); }, "", pb::ErrWrongPassword, 30101},
      {[](auto& r) { r.set_email("nobody@example.com"); }, "Passw0rd!", pb::ErrUserNotFound, 10001},
      {[](auto&) {}, "Passw0rd!", pb::ErrUserIdentityIsRequired, 10011},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    pb::CheckUserPasswordRequest req;
    cases[i].identity(req);
    req.set_password(cases[i].password);
    pb::CheckUserPasswordResponse resp;
    const auto status = users().CheckUserPassword(Context().get(), req, &resp);
    // Success must also give alice's id, since accepting the password for another user would
    // otherwise pass unnoticed.
    if (cases[i].sub_code == 0) {
      EXPECT_TRUE(status.ok()) << i << ": " << status.error_message();
      EXPECT_EQ(resp.id(), id) << i;
    } else {
      EXPECT_TRUE(HasError(status, cases[i].sub_code, cases[i].code)) << i;
    }
  }

  // A disabled account: a wrong password stays a wrong password; the right one learns it is disabled.
  pb::DisableOrActiveUsersRequest disable;
  disable.add_ids(id);
  disable.set_disable(true);
  google::protobuf::Empty empty;
  // Must come after the table, whose successful cases need alice to be active.
  ASSERT_TRUE(users().DisableOrActiveUsers(Context().get(), disable, &empty).ok());
  EXPECT_TRUE(HasError(CheckByName("alice", "wrong-password"), pb::ErrWrongPassword, 30101));
  EXPECT_TRUE(HasError(CheckByName("alice", "Passw0rd!"), pb::ErrWrongParams, 30007));
}

// A change needs the old password and a reset does not. Both refuse an unchanged password, unless
// a reset is told to ignore that.
TEST_F(DirectoryUsers, PasswordChangeAndResetRecordTheTime) {
  const std::string id = CreateUser("alice");
  google::protobuf::Empty empty;
  const auto update = [&](const std::string& old_pw, const std::string& new_pw) {
    pb::UpdateUserPasswordRequest req;
    req.set_id(id);
    req.set_old_password(old_pw);
    req.set_new_password(new_pw);
    return users().UpdateUserPassword(Context().get(), req, &empty);
  };
  // The three refusals come first, while the time is still unset, so the check after them can show
  // that a refused change records nothing. The sub code for a wrong old password and a too short
  // new one is the same; the outer codes 30101 and 30103 tell them apart.
  EXPECT_TRUE(HasError(update("wrong-old", "N3wPassw0rd"), pb::ErrWrongPassword, 30101));
  EXPECT_TRUE(HasError(update("Passw0rd!", "Passw0rd!"), pb::ErrSamePassword, 30102));
  EXPECT_TRUE(HasError(update("Passw0rd!", "abc"), pb::ErrWrongPassword, 30103));
  EXPECT_FALSE(Get(id).has_pwd_update_time());
  ASSERT_TRUE(update("Passw0rd!", "N3wPassw0rd").ok());
  EXPECT_GT(Get(id).pwd_update_time().seconds(), 0);
  // Both halves matter: the old password must stop working and the new one must start.
  EXPECT_TRUE(HasError(CheckByName("alice", "Passw0rd!"), pb::ErrWrongPassword, 30101));
  EXPECT_TRUE(CheckByName("alice", "N3wPassw0rd").ok());

  const auto reset = [&](const std::string& pw, bool ignore_same) {
    pb::ResetUserPasswordRequest req;
    req.set_id(id);
    req.set_new_password(pw);
    req.set_ignore_same_password(ignore_same);
    req.set_update_by("7");
    return users().ResetUserPassword(Context().get(), req, &empty);
  };
  // The password is the one already set, so only the flag decides: refused with false, accepted
  // with true. The next reset uses a different password and needs no flag.
  EXPECT_TRUE(HasError(reset("N3wPassw0rd", false), pb::ErrSamePassword, 30102));
  ASSERT_TRUE(reset("N3wPassw0rd", true).ok());
  ASSERT_TRUE(reset("Res3tPassw0rd", false).ok());
  EXPECT_TRUE(CheckByName("alice", "Res3tPassw0rd").ok());
  EXPECT_EQ(Get(id).update_by(), "7");
}

// The four users differ in just the ways the filters need: one name has a capital, one email ends
// in example.org, one phone starts with 139, and carol has no phone and is disabled.
TEST_F(DirectoryUsers, ListsCountEveryMatchAndFilter) {
  const std::string a = CreateUser("Alice", "Passw0rd!", "alice@example.com", "13800000001");
  const std::string b = CreateUser("alicia", "Passw0rd!", "alicia@example.org", "13800000002");
  const std::string c = CreateUser("bob", "Passw0rd!", "bob@example.com", "13900000003");
  const std::string d = CreateUser("carol", "Passw0rd!", "carol@example.com");
  pb::DisableOrActiveUsersRequest disable;
  disable.add_ids(d);
  disable.set_disable(true);
  google::protobuf::Empty empty;
  ASSERT_TRUE(users().DisableOrActiveUsers(Context().get(), disable, &empty).ok());

  // The field page holds the ids expected in the answer, in order of creation, and total counts
  // the matches before paging. With offset 2 and limit 2 the page is {c, d}, but the total stays
  // 4.
  struct Case {
    std::string name;
    std::function<void(pb::GetUsersByConditionRequest&)> set;
    std::vector<std::string> page;
    int64_t total;
  } cases[] = {
      {"everyone", [](auto&) {}, {a, b, c, d}, 4},
      {"fuzzy name, any case", [](auto& r) { r.mutable_filter()->set_name_fuzzily("ALI"); }, {a, b}, 2},
      {"fuzzy email", [](auto& r) { r.mutable_filter()->set_email_fuzzily("example.com"); }, {a, c, d}, 3},
      {"fuzzy phone", [](auto& r) { r.mutable_filter()->set_phone_fuzzily("138"); }, {a, b}, 2},
      {"exclude ids",
       [&](auto& r) { r.mutable_filter()->add_exclude_ids(a), r.mutable_filter()->add_exclude_ids(c); },
       {b, d},
       2},
      {"statuses", [](auto& r) { r.mutable_filter()->add_statuses(pb::Disabled); }, {d}, 1},
      {"names and id", [&](auto& r) { r.mutable_filter()->add_names("bob"), r.mutable_filter()->set_id(c); }, {c}, 1},
      {"or",
       [](auto& r) {
         // The two conditions fit different users, bob by name and carol by email. Only joining
         // them with Or can give both; no user meets the two together.
         r.mutable_filter()->add_names("bob");
         r.mutable_filter()->add_emails("carol@example.com");
         r.set_and_or(pb::Or);
       },
       {c, d},
       2},
      {"page 2 of size 2",
       [](auto& r) { r.mutable_paging_config()->set_offset(2), r.mutable_paging_config()->set_limit(2); },
       {c, d},
       4},
      {"past the end",
       [](auto& r) { r.mutable_paging_config()->set_offset(9), r.mutable_paging_config()->set_limit(2); },
       {},
       4},
      {"fuzzy name, one page",
       [](auto& r) {
         // The letter matches Alice, alicia and carol but not bob, so the total is 3 while the
         // limit cuts the page down to the first of them.
         r.mutable_filter()->set_name_fuzzily("a");
         r.mutable_paging_config()->set_limit(1);
       },
       {a},
       3},
  };
  for (const auto& cs : cases) {
    pb::GetUsersByConditionRequest req;
    cs.set(req);
    pb::GetUsersByConditionResponse resp;
    ASSERT_TRUE(users().GetUsersByCondition(Context().get(), req, &resp).ok()) << cs.name;
    std::vector<std::string> ids;
    for (const auto& u : resp.users()) ids.push_back(u.id());
    // Compares whole lists, so a wrong order fails just as a missing or extra user does.
    EXPECT_EQ(ids, cs.page) << cs.name;
    EXPECT_EQ(resp.total(), cs.total) << cs.name;
  }
}

TEST_F(DirectoryUsers, BatchGetAnswersEveryIdInOrder) {
  const std::string a = CreateUser("alice");
  const std::string b = CreateUser("bob");
  pb::BatchGetUsersRequest req;
  // Bob is asked for twice with an unknown id and alice between. The answer must have four entries
  // in the same order, so a caller can match results to ids by position.
  for (const auto& id : {b, std::string("999999"), a, b}) req.add_ids(id);
  pb::BatchGetUsersResponse resp;
  ASSERT_TRUE(users().BatchGetUsers(Context().get(), req, &resp).ok());
  ASSERT_EQ(resp.results_size(), 4);
  EXPECT_EQ(resp.results(0).user().name(), "bob");
  // An unknown id fails its own entry only; the call as a whole succeeded above.
  ASSERT_TRUE(resp.results(1).has_error());
  EXPECT_EQ(resp.results(1).error().code(), pb::ErrUserNotFound);
  EXPECT_EQ(resp.results(2).user().name(), "alice");
  EXPECT_EQ(resp.results(3).user().name(), "bob");
}

// One request is sent twice, first as it is and then with partial_create set. It mixes two good
// users with a taken name and a password that is too short.
TEST_F(DirectoryUsers, BatchCreateIsAllOrNothingUnlessPartial) {
  CreateUser("taken");
  pb::BatchCreateUsersRequest req;
  *req.add_users() = NewUser("new1");
  *req.add_users() = NewUser("taken");
  *req.add_users() = NewUser("new2", "", "", "abc");
  *req.add_users() = NewUser("new3");
  pb::BatchCreateUsersResponse resp;
  // Two entries are bad, and the error reported is that of the earlier one, the taken name.
  EXPECT_TRUE(HasError(users().BatchCreateUsers(Context().get(), req, &resp), pb::ErrUserNameAlreadyExist, 10003));
  pb::GetUsersByConditionResponse all;
  ASSERT_TRUE(users().GetUsersByCondition(Context().get(), pb::GetUsersByConditionRequest(), &all).ok());
  // Only the user created at the start is there. The entry new1 was good and came before the bad
  // one, but it must not have been kept.
  EXPECT_EQ(all.total(), 1);

  req.set_partial_create(true);
  ASSERT_TRUE(users().BatchCreateUsers(Context().get(), req, &resp).ok());
  // Results line up with the request, failures included: entries 0 and 3 hold users, 1 and 2 hold
  // errors. The size is checked first because the lines below index into the list.
  ASSERT_EQ(resp.results_size(), 4);
  EXPECT_EQ(resp.results(0).user().name(), "new1");
  EXPECT_EQ(resp.results(1).error().code(), pb::ErrUserNameAlreadyExist);
  EXPECT_EQ(resp.results(2).error().code(), pb::ErrWrongPassword);
  EXPECT_EQ(resp.results(3).user().name(), "new3");
  EXPECT_FALSE(resp.results(3).user().id().empty());
  EXPECT_TRUE(CheckByName("new3", "Passw0rd!").ok());
}

TEST_F(DirectoryUsers, UpsertMatchesByName) {
  const std::string alice = CreateUser("alice", "Passw0rd!", "alice@example.com");
  pb::BatchUpsertUsersRequest req;
  // Alice is given by name without an id, with an empty email, a new phone and a new password. The
  // checks below show which of these replace the stored values.
  pb::User changed = NewUser("alice", "", "13800000009", "N3wPassw0rd");
  changed.set_display_name("Alice W.");
  *req.add_users() = changed;
  *req.add_users() = NewUser("bob", "bob@example.com");
  pb::BatchUpsertUsersResponse resp;
  ASSERT_TRUE(users().BatchUpsertUsers(Context().get(), req, &resp).ok());
  // The name alice exists, so that entry counts as an update and keeps its id, while bob is new
  // and is listed as created.
  ASSERT_EQ(resp.update_users_size(), 1);
  ASSERT_EQ(resp.create_users_size(), 1);
  EXPECT_EQ(resp.update_users(0).id(), alice);
  EXPECT_FALSE(resp.create_users(0).id().empty());

  const pb::User stored = Get(alice);
  EXPECT_EQ(stored.display_name(), "Alice W.");
  EXPECT_EQ(stored.phone(), "13800000009");
  EXPECT_EQ(stored.email(), "alice@example.com");  // not given: kept
  // A password set through an upsert records its time just as a change of password does.
  EXPECT_GT(stored.pwd_update_time().seconds(), 0);
  EXPECT_TRUE(CheckByName("alice", "N3wPassw0rd").ok());

  // A clash anywhere changes nothing.
  pb::BatchUpsertUsersRequest clash;
  *clash.add_users() = NewUser("carol");
  *clash.add_users() = NewUser("dave", "bob@example.com");
  // The clash is with bob's email, stored by the first upsert. Carol is valid and stands before
  // dave, so looking her up afterwards shows whether a partial result was left behind.
  EXPECT_TRUE(HasError(users().BatchUpsertUsers(Context().get(), clash, &resp), pb::ErrUserEmailAlreadyExist, 10003));
  pb::GetUserRequest get;
  get.set_name("carol");
  pb::GetUserResponse got;
  EXPECT_TRUE(HasError(users().GetUser(Context().get(), get, &got), pb::ErrUserNotFound, 10001));
}

// The mask decides what is written, not which fields of the user are filled in. An empty email in
// the mask clears the stored one, while a city outside the mask is dropped.
TEST_F(DirectoryUsers, UpdateChangesOnlyTheMaskedFields) {
  const std::string alice = CreateUser("alice", "Passw0rd!", "alice@example.com");
  CreateUser("bob", "Passw0rd!", "bob@example.com");
  pb::UpdateUserRequest req;
  req.set_id(alice);
  req.mutable_update_user()->set_display_name("Alice");
  req.mutable_update_user()->set_email("");         // masked: cleared
  req.mutable_update_user()->set_city("Hangzhou");  // not masked: ignored
  req.mutable_update_user()->set_employ_status(pb::OutEmploy);
  req.mutable_update_user()->set_status(pb::Disabled);
  for (const auto* path : {"display_name", "email", "employ_status", "status"})
    req.mutable_field_mask()->add_paths(path);
  req.set_update_by("7");
  pb::UpdateUserResponse resp;
  ASSERT_TRUE(users().UpdateUser(Context().get(), req, &resp).ok());
  EXPECT_EQ(resp.user().display_name(), "Alice");
  EXPECT_EQ(resp.user().email(), "");
  EXPECT_EQ(resp.user().city(), "");
  EXPECT_EQ(resp.user().employ_status(), pb::OutEmploy);
  EXPECT_EQ(resp.user().status(), pb::Disabled);
  EXPECT_EQ(resp.user().update_by(), "7");
  // Four paths were given in the mask, so four fields are reported; update_by also changed but is
  // not counted among them.
  EXPECT_EQ(resp.updated_fields_size(), 4);

  pb::UpdateUserRequest clash;
  clash.set_id(alice);
  clash.mutable_update_user()->set_email("bob@example.com");
  clash.mutable_field_mask()->add_paths("email");
  // Emails stay unique on this path too: bob's address is refused for alice.
  EXPECT_TRUE(HasError(users().UpdateUser(Context().get(), clash, &resp), pb::ErrUserEmailAlreadyExist, 10003));
  pb::UpdateUserRequest password;
  password.set_id(alice);
  password.mutable_update_user()->set_password("Sneaky123");
  // Naming the password in the mask is an error rather than being ignored. Passwords change
  // through their own calls, which also record the time.
  password.mutable_field_mask()->add_paths("password");
  EXPECT_TRUE(HasError(users().UpdateUser(Context().get(), password, &resp), pb::ErrUpdateFieldCannotBeUpdated, 30001));
  // The password stayed (alice is disabled now, which only the right password learns).
  EXPECT_TRUE(HasError(CheckByName("alice", "Passw0rd!"), pb::ErrWrongParams, 30007));
}

TEST_F(DirectoryUsers, DisableAndActivateAllOrNothing) {
  const std::string a = CreateUser("alice");
  google::protobuf::Empty empty;
  pb::DisableOrActiveUsersRequest req;
  req.add_ids(a);
  // The unknown id comes after a good one, so the check that alice is still active shows that
  // nothing was applied before the failure.
  req.add_ids("424242");
  req.set_disable(true);
  EXPECT_TRUE(HasError(users().DisableOrActiveUsers(Context().get(), req, &empty), pb::ErrUserNotFound, 10001));
  EXPECT_EQ(Get(a).status(), pb::Active);

  // Only the ids are replaced; the request still asks to disable.
  req.clear_ids();
  req.add_ids(a);
  ASSERT_TRUE(users().DisableOrActiveUsers(Context().get(), req, &empty).ok());
  EXPECT_EQ(Get(a).status(), pb::Disabled);
  // Setting active on the message that last asked to disable is enough to turn it into a request
  // to activate.
  req.set_active(true);
  ASSERT_TRUE(users().DisableOrActiveUsers(Context().get(), req, &empty).ok());
  EXPECT_EQ(Get(a).status(), pb::Active);
}

TEST_F(DirectoryUsers, DeleteAnswersTheDeletedUsersAndForgetsThem) {
  const std::string a = CreateUser("alice");
  const std::string b = CreateUser("bob");
  pb::DeleteUsersRequest req;
  req.add_ids(a);
  // Here an unknown id is skipped and the others are still deleted, unlike in
  // DisableOrActiveUsers, where one unknown id fails the whole call.
  req.add_ids("424242");
  req.set_delete_by("7");
  pb::DeleteUsersResponse resp;
  ASSERT_TRUE(users().DeleteUsers(Context().get(), req, &resp).ok());
  ASSERT_EQ(resp.users_size(), 1);
  // The answer holds the user as it was deleted, with the status and delete_by filled in, since it
  // can no longer be found by name afterwards.
  EXPECT_EQ(resp.users(0).name(), "alice");
  EXPECT_EQ(resp.users(0).delete_by(), "7");
  EXPECT_EQ(resp.users(0).status(), pb::Deleted);
  EXPECT_TRUE(HasError(CheckByName("alice", "Passw0rd!"), pb::ErrUserNotFound, 10001));
  // The name is free again.
  EXPECT_NE(CreateUser("alice"), a);
  // The request still names the first alice's id, not that of the alice just created. Deleting an
  // id that is already gone succeeds with an empty list.
  ASSERT_TRUE(users().DeleteUsers(Context().get(), req, &resp).ok());
  EXPECT_EQ(resp.users_size(), 0);  // already gone
  EXPECT_EQ(Get(b).name(), "bob");
}

TEST_F(DirectoryUsers, SecurityQuestionsKeepHashedAnswers) {
  const std::string id = CreateUser("alice");
  pb::GetSecurityQuestionsResponse catalogue;
  ASSERT_TRUE(users().GetSecurityQuestions(Context("zh-CN").get(), google::protobuf::Empty(), &catalogue).ok());
  // The test indexes questions 0, 1 and 2, so it stops here if the catalogue is shorter.
  ASSERT_GE(catalogue.questions_size(), 3);

  pb::ChangeUserSecurityQuestionAnswersRequest change;
  change.set_id(id);
  // Answers are set for questions 0 and 2 only. Question 1 is left out on purpose, so that a check
  // below can ask for one the user never answered.
  for (const auto& [q, a] :
       {std::pair{catalogue.questions(0).id(), "Rex"}, {catalogue.questions(2).id(), "Hangzhou"}}) {
    auto* qa = change.add_question_answers();
    qa->set_question_id(q);
    qa->set_answer(a);
  }
  google::protobuf::Empty empty;
  ASSERT_TRUE(users().ChangeUserSecurityQuestionAnswers(Context().get(), change, &empty).ok());

  pb::GetUserSecurityQuestionsRequest mine;
  mine.set_id(id);
  pb::GetUserSecurityQuestionsResponse asked;
  ASSERT_TRUE(users().GetUserSecurityQuestions(Context().get(), mine, &asked).ok());
  ASSERT_EQ(asked.questions_size(), 2);
  // Alice's own list has just the questions she answered, starting with the first one given.
  EXPECT_EQ(asked.questions(0).id(), catalogue.questions(0).id());

  // A wrong answer and a question without an answer differ in the sub code, while the outer code
  // is 30001 for both. A sub code of 0 means that the check succeeds.
  struct Case {
    std::string question;
    std::string answer;
    int32_t sub_code;
  } cases[] = {
      {catalogue.questions(0).id(), " rex ", 0},  // blanks and case do not matter
      {catalogue.questions(0).id(), "Max", pb::ErrWrongSecurityAnswer},
      {catalogue.questions(1).id(), "anything", pb::ErrSecurityQuestionNotFound},
  };
  for (const auto& c : cases) {
    pb::CheckUserSecurityQuestionAnswersRequest check;
    check.set_id(id);
    auto* qa = check.add_question_answers();
    qa->set_question_id(c.question);
    qa->set_answer(c.answer);
    const auto status = users().CheckUserSecurityQuestionAnswers(Context().get(), check, &empty);
    if (c.sub_code == 0) {
      EXPECT_TRUE(status.ok()) << c.answer;
    } else {
      EXPECT_TRUE(HasError(status, c.sub_code, 30001)) << c.answer;
    }
  }
}

// Each setting is sent in a call of its own, so the test shows that an update touches its own key
// and leaves the others alone.
TEST_F(DirectoryUsers, SettingsMapSetsKeyByKey) {
  const std::string id = CreateUser("alice");
  pb::GetUserSettingsRequest get;
  get.set_id(id);
  pb::GetUserSettingsResponse settings;
  ASSERT_TRUE(users().GetUserSettings(Context().get(), get, &settings).ok());
  EXPECT_TRUE(settings.settings().empty());

  google::protobuf::Empty empty;
  // The third update repeats the first key with another value. After three calls there must be two
  // entries, with force_change_pwd at "false" and captcha_type still at "sms".
  for (const auto& [key, value] :
       {std::pair{"force_change_pwd", "true"}, {"captcha_type", "sms"}, {"force_change_pwd", "false"}}) {
    pb::UpdateUserSettingsRequest update;
    update.set_id(id);
    auto* item = update.add_updates();
    item->set_key(key);
    item->set_value(value);
    ASSERT_TRUE(users().UpdateUserSettings(Context().get(), update, &empty).ok());
  }
  ASSERT_TRUE(users().GetUserSettings(Context().get(), get, &settings).ok());
  EXPECT_EQ(settings.settings().size(), 2u);
  EXPECT_EQ(settings.settings().at("force_change_pwd"), "false");
  EXPECT_EQ(settings.settings().at("captcha_type"), "sms");

  // A user without settings gives an empty map, as seen at the start, but an unknown user is an
  // error.
  get.set_id("424242");
  EXPECT_TRUE(HasError(users().GetUserSettings(Context().get(), get, &settings), pb::ErrUserNotFound, 10001));
}

}  // namespace
}  // namespace ubff::directorytest
