// An administrator's walk through the user directory on a local stack: create a user who then
// logs in, change the profile, lock the account by employment status, re-activate, disable and
// delete it, with the stand-in directory judging every change.
#include "e2e/local_stack.h"

namespace ubff {
namespace {

using e2e::Headers;
using testsupport::HttpClient;

using UsersWalk = e2e::LocalStack;

// Takes accounts through their life over the HTTP API, with a login as the probe: after a change
// of password or status the test logs in again and expects success or refusal. The id that
// create-user returns names the account in the later calls, so the steps depend on their order and
// an ASSERT ends a walk whose next steps would be meaningless. The walks differ in who calls: an
// administrator named in a header, a caller without that header, and an application known by its
// key.
TEST_F(UsersWalk, CreateChangeLockAndDeleteAUser) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  auto a = Login(c, "alice", "Passw0rd!");
  ASSERT_TRUE(a);
  const std::string admin(e2e::Json(a->body).at("data").at("id").as_string());
  // This header tells the service who makes the change; the new user's create_by must come back as
  // this id.
  const Headers as_admin{{"X-Wuvo-User-Id", admin}};
  // The result is the `code` member of the body, which is separate from the HTTP status.
  auto code = [](const boost::json::value& v) { return v.at("code").as_int64(); };
  auto can_log_in = [&] { return code(e2e::Json(Login(c, "erin", "Erin-Pw1")->body)) == 200; };

  // Passwords in request bodies are encrypted with the stack's key_, while Login is given the
  // plain text.
  boost::json::object user{{"name", "erin"}, {"password", key_.Encrypt("Erin-Pw1")}, {"display_name", "Erin C"},
                           {"email", "erin@example.com"}};
  auto created = Send(c, "POST", "/v2/user/user/create-user", {{"user", user}}, as_admin);
  ASSERT_EQ(code(created), 200) << boost::json::serialize(created);
  const std::string id(created.at("data").at("user").at("id").as_string());
  EXPECT_EQ(created.at("data").at("user").at("create_by"), admin.c_str());
  EXPECT_TRUE(can_log_in());

  // A name a person chose stays; the profile changes, an empty e-mail changes nothing.
  auto allow = Send(c, "POST", "/v2/user/user/check-allow-change-name", {{"id", id}});
  EXPECT_EQ(allow.at("data").at("allow"), false);
  // check-allow-change-name only answers a question; this shows that the update itself also
  // refuses the new name.
  auto renamed = Send(c, "POST", "/v2/user/user/update-user-base-info",
                      {{"id", id}, {"updates", {{"name", "erin2"}}}}, as_admin);
  EXPECT_EQ(code(renamed), 10008);
  // Two empty strings with different results: the display name is cleared, while the e-mail keeps
  // its old value. The city shows that the rest of the same update is applied.
  auto updated = Send(c, "POST", "/v2/user/user/update-user-base-info",
                      {{"id", id}, {"updates", {{"display_name", ""}, {"city", "Hangzhou"}, {"email", ""}}}}, as_admin);
  ASSERT_EQ(code(updated), 200) << boost::json::serialize(updated);
  const auto& u = updated.at("data").at("user").as_object();
  // A cleared member is absent from the answer, not present as an empty string, so reading it with
  // at() would throw.
  EXPECT_FALSE(u.contains("display_name"));
  EXPECT_EQ(u.at("city"), "Hangzhou");
  EXPECT_EQ(u.at("email"), "erin@example.com");

  // Who left is locked out until re-activated.
  EXPECT_EQ(code(Send(c, "POST", "/v2/user/user/update-user-employ-status", {{"id", id}, {"employ_status", 2}}, as_admin)), 200);
  // The password is still the right one; the employment status alone causes the refusal.
  EXPECT_FALSE(can_log_in());
  // The same call lifts both kinds of lock: the employment status here, and disable-users in the
  // next walk.
  EXPECT_EQ(code(Send(c, "POST", "/v2/user/user/active-users", {{"ids", {id}}}, as_admin)), 200);
  EXPECT_TRUE(can_log_in());
  EXPECT_EQ(code(Send(c, "POST", "/v2/user/user/disable-users", {{"ids", {id}}, {"reason", "test"}}, as_admin)), 200);
  EXPECT_FALSE(can_log_in());

  auto deleted = Send(c, "POST", "/v2/user/user/batch-delete-users", {{"ids", {id}}, {"immediately", true}}, as_admin);
  ASSERT_EQ(code(deleted), 200) << boost::json::serialize(deleted);
  // The answer carries the users as they were, so the name can still be read after the deletion.
  EXPECT_EQ(deleted.at("data").at("users").at(0).at("name"), "erin");
  EXPECT_FALSE(can_log_in());
}

// The README's walk: a user created with a transported password logs in, changes it, and is
// found, locked, re-activated and deleted.
TEST_F(UsersWalk, CreateLogInChangePasswordListDisableActivateDelete) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  auto code = [](const boost::json::value& v) { return v.at("code").as_int64(); };
  // False covers a missing answer as well as any code other than 200.
  auto logs_in = [&](const std::string& password) {
    auto a = Login(c, "frank", password);
    return a && e2e::Json(a->body).at("code") == 200;
  };

  boost::json::value created = Send(c, "POST", "/v2/user/user/create-user",
                       {{"user",
                         {{"name", "frank"}, {"password", key_.Encrypt("Start-123")}, {"email", "frank@example.com"},
                          {"display_name", "Frank Fu"}}}});
  ASSERT_EQ(code(created), 200) << created;
  const std::string id(created.at("data").at("user").at("id").as_string());
  EXPECT_EQ(created.at("data").at("user").at("name"), "frank");

  EXPECT_TRUE(logs_in("Start-123"));
  // The old password goes along with the new one, and both are encrypted for transport.
  boost::json::value changed = Send(c, "POST", "/v2/user/user/update-user-password",
                       {{"id", id}, {"old_password", key_.Encrypt("Start-123")}, {"new_password", key_.Encrypt("Next-456")}});
  ASSERT_EQ(code(changed), 200) << changed;
  // One wrong password stays below the seed's limit of 5 failures, so the login that follows is
  // not refused as locked.
  EXPECT_FALSE(logs_in("Start-123"));
  EXPECT_TRUE(logs_in("Next-456"));

  // Part of the name is enough to match. Pages count from 1: with a count from 0, page 1 of size
  // 10 would be empty for a single match.
  boost::json::value listed = Send(c, "POST", "/v2/user/user/get-users-by-condition",
                      {{"filter", {{"name_fuzzily", "fran"}}}, {"paging", {{"page_number", 1}, {"page_size", 10}}}});
  ASSERT_EQ(code(listed), 200) << listed;
  EXPECT_EQ(listed.at("data").at("total"), 1);
  EXPECT_EQ(listed.at("data").at("users").at(0).at("id").as_string(), id);

  ASSERT_EQ(code(Send(c, "POST", "/v2/user/user/disable-users", {{"ids", {id}}, {"reason", "walk"}})), 200);
  EXPECT_FALSE(logs_in("Next-456"));
  ASSERT_EQ(code(Send(c, "POST", "/v2/user/user/active-users", {{"ids", {id}}})), 200);
  // The account is active again before it is deleted, so the refused login at the end comes from
  // the deletion and not from the earlier disabling.
  EXPECT_TRUE(logs_in("Next-456"));

  // Unlike batch-delete-users, this takes one id with the DELETE method and answers with a single
  // `user`.
  boost::json::value deleted = Send(c, "DELETE", "/v2/user/user/delete-user", {{"id", id}, {"immediately", true}});
  ASSERT_EQ(code(deleted), 200) << deleted;
  EXPECT_EQ(deleted.at("data").at("user").at("name"), "frank");
  EXPECT_NE(code(Send(c, "POST", "/v2/user/user/get-user-by-id", {{"id", id}})), 200);
  EXPECT_FALSE(logs_in("Next-456"));
}

// The seed's application creates users under its own key and may change those, and only those.
TEST_F(UsersWalk, TheSeedApplicationChangesOnlyTheUsersItCreated) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  const Headers app{{"X-Wuvo-Req-From", "App"}, {"X-Wuvo-App-Key", "1000001"}, {"Content-Type", "application/json"},
                    {"Accept-Language", "en"}};
  // The return type is spelled out so that a missing answer becomes a JSON null; at() on that
  // throws, which fails the test.
  auto as_app = [&](const std::string& path, const boost::json::value& body) -> boost::json::value {
    auto a = c.Request("POST", path, app, boost::json::serialize(body));
    return a ? e2e::Json(a->body) : nullptr;
  };
  auto created = as_app("/v2/user/user/create-user", {{"user", {{"name", "gina"}, {"password", key_.Encrypt("Gina-Pw1")}}}});
  ASSERT_EQ(created.at("code"), 200) << created;
  const std::string id(created.at("data").at("user").at("id").as_string());
  // For a user created by an application, create_by holds the application's key where an
  // administrator's id would otherwise stand.
  EXPECT_EQ(created.at("data").at("user").at("create_by"), "1000001");
  auto changed = as_app("/v2/user/user/update-user-base-info", {{"id", id}, {"updates", {{"city", "Ningbo"}}}});
  EXPECT_EQ(changed.at("code"), 200) << changed;

  // This login only serves to learn the id of a user from the seed, one the application did not
  // create.
  auto a = Login(c, "alice", "Passw0rd!");
  ASSERT_TRUE(a);
  const std::string alice(e2e::Json(a->body).at("data").at("id").as_string());
  // The update is the same as the one accepted for gina and only the id differs, so 30007 can come
  // only from whose user it is.
  auto refused = as_app("/v2/user/user/update-user-base-info", {{"id", alice}, {"updates", {{"city", "Ningbo"}}}});
  EXPECT_EQ(refused.at("code"), 30007) << refused;
}

}  // namespace
}  // namespace ubff
