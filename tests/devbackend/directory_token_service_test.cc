// TokenService of the stand-in directory: the Redis keys the gateway reads, with their lifetimes,
// and the answers the system relies on.
#include <gtest/gtest.h>

#include <functional>

#include "directory_fixture.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "redis/client.h"
#include "rt/runtime.h"

namespace ubff::directorytest {
namespace {

namespace pb = qix::svc::user;

// Issues, checks, refreshes and revokes tokens through the gRPC stub, then looks into the same
// Redis with a client of its own to see which keys exist, what they hold and how long they live.
// The fixture creates the user alice before the test body runs, and the helpers build requests and
// hand back the token or the status. Key names are spelled out in the tests, because their
// prefixes, value types and lifetimes are part of what is tested. Error cases compare both a sub
// code and an outer code.
class DirectoryTokens : public DirectoryTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the stub needs the channel, the Redis client needs the
    // server's address, and creating alice needs a working directory.
    DirectoryTest::SetUp();
    tokens_ = pb::TokenService::NewStub(channel());
    config::RedisConf conf;
    conf.host = server().address();
    auto client = redis::NewRedisClient(conf, runtime_);
    // Stops the set-up here if no client could be made, because the next line dereferences the
    // result.
    ASSERT_TRUE(client);
    redis_ = *client;
    alice_ = CreateUser("alice");
  }

  // Declared before the Redis client so that it is destroyed after it: members go in reverse
  // order, and the client was made with this runtime.
  rt::Runtime runtime_{{.io_threads = 1, .compute_threads = 1}};

  pb::TokenService::Stub& tokens() { return *tokens_; }
  redis::Client& redis() { return *redis_; }
  const std::string& alice() const { return alice_; }

  // Lifetimes are in seconds. A value of zero or less leaves that part of the request unset, so
  // UserToken(alice(), 60, 0) asks for an access token alone. A failed call is recorded without
  // ending the test, and the caller then gets the token of an unfilled response.
  pb::Token UserToken(const std::string& user, int64_t access, int64_t refresh,
                      pb::DeviceType device = pb::UnknownDevice, const std::string& device_name = {}) {
    pb::GenerateUserTokenRequest req;
    req.set_user_id(user);
    if (access > 0) req.mutable_generate_access_token()->set_expire_in(access);
    if (refresh > 0) req.mutable_generate_refresh_token()->set_expire_in(refresh);
    req.mutable_device_info()->set_device_type(device);
    req.mutable_device_info()->set_device_name(device_name);
    pb::GenerateUserTokenResponse resp;
    const auto status = tokens_->GenerateUserToken(Context().get(), req, &resp);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return resp.token();
  }
  // Issues for alice under one fixed application id. The access lifetime is sent whatever its
  // value, while the refresh part is left out unless it is positive.
  pb::Token AppToken(int64_t access, int64_t refresh) {
    pb::GenerateApplicationTokenRequest req;
    req.set_application_id("app-key-1");
    req.set_user_id(alice_);
    req.mutable_generate_access_token()->set_expire_in(access);
    if (refresh > 0) req.mutable_generate_refresh_token()->set_expire_in(refresh);
    pb::GenerateApplicationTokenResponse resp;
    EXPECT_TRUE(tokens_->GenerateApplicationToken(Context().get(), req, &resp).ok());
    return resp.token();
  }
  // Redis counts in whole seconds and answers -2 for a missing key and -1 for a key without
  // expiry. A lower bound on the result is therefore what shows that the key exists and will
  // expire.
  int64_t Ttl(const std::string& key) { return redis_->Command(rt::Fiber::Thread(), {"TTL", key})->integer; }
  bool Exists(const std::string& key) { return redis_->Command(rt::Fiber::Thread(), {"EXISTS", key})->integer == 1; }
  // Asks for a new access lifetime of 600 seconds, which callers rely on in their checks. The
  // status is returned unchecked so that failures can be tested, and out, when given, is
  // overwritten even if the call failed.
  grpc::Status Refresh(const std::string& refresh_token, pb::TokenType type, pb::Token* out = nullptr) {
    pb::RefreshTokenRequest req;
    req.set_refresh_token(refresh_token);
    req.set_expire_in(600);
    req.set_token_type(type);
    pb::RefreshTokenResponse resp;
    auto status = tokens_->RefreshToken(Context().get(), req, &resp);
    if (out != nullptr) *out = resp.token();
    return status;
  }

 private:
  std::unique_ptr<pb::TokenService::Stub> tokens_;
  std::shared_ptr<redis::Client> redis_;
  std::string alice_;
};

// A user token is a plain string key whose value is the user id, with access and refresh tokens
// under different prefixes.
TEST_F(DirectoryTokens, UserTokensAreKeysWithTheirLifetimes) {
  const pb::Token t = UserToken(alice(), 1800, 259200);
  EXPECT_EQ(t.access_token().size(), 64u);
  EXPECT_NE(t.access_token(), t.refresh_token());
  EXPECT_EQ(t.expire_in(), 1800);
  EXPECT_GT(t.refresh_after(), 0);
  EXPECT_LE(t.refresh_after(), 1800);

  EXPECT_EQ(redis().Get(rt::Fiber::Thread(), "wuvo:user:token:" + t.access_token()).value(), alice());
  // Ten seconds of slack allow for the time between issuing and asking: of 1800 seconds, 1790 to
  // 1800 must be left. The refresh key gets the same slack, 259200 down to 259190.
  EXPECT_GE(Ttl("wuvo:user:token:" + t.access_token()), 1790);
  EXPECT_LE(Ttl("wuvo:user:token:" + t.access_token()), 1800);
  EXPECT_EQ(redis().Get(rt::Fiber::Thread(), "wuvo:user:refresh_token:" + t.refresh_token()).value(), alice());
  EXPECT_GE(Ttl("wuvo:user:refresh_token:" + t.refresh_token()), 259190);

  const pb::Token only_access = UserToken(alice(), 60, 0);
  EXPECT_TRUE(only_access.refresh_token().empty());
  EXPECT_LE(Ttl("wuvo:user:token:" + only_access.access_token()), 60);
}

// Unlike user tokens, these are hashes, so the owner is read with HGet from the field userId
// rather than with Get.
TEST_F(DirectoryTokens, ApplicationTokensAreHashesWithTheUserId) {
  const pb::Token oauth = AppToken(1800, 7200);
  EXPECT_EQ(redis().HGet(rt::Fiber::Thread(), "wuvo:app:token:" + oauth.access_token(), "userId").value(), alice());
  EXPECT_LE(Ttl("wuvo:app:token:" + oauth.access_token()), 1800);
  EXPECT_GE(Ttl("wuvo:app:token:" + oauth.access_token()), 1790);
  EXPECT_EQ(redis().HGet(rt::Fiber::Thread(), "wuvo:app:refresh_token:" + oauth.refresh_token(), "userId").value(), alice());
  EXPECT_GE(Ttl("wuvo:app:refresh_token:" + oauth.refresh_token()), 7190);

  const pb::Token cas = AppToken(1800, 0);
  EXPECT_TRUE(cas.refresh_token().empty());
  // The token must not also appear under the user prefix, or it would pass as a user token.
  EXPECT_FALSE(Exists("wuvo:user:token:" + cas.access_token()));
}

// One request is changed step by step, so each call fails for a single new reason: no user id,
// then an id nobody has, then a known user with a lifetime of zero.
TEST_F(DirectoryTokens, IssuingNeedsAKnownUserAndALifetime) {
  pb::GenerateUserTokenRequest req;
  req.mutable_generate_access_token()->set_expire_in(60);
  pb::GenerateUserTokenResponse resp;
  EXPECT_TRUE(HasError(tokens().GenerateUserToken(Context().get(), req, &resp), pb::ErrTokenEntityIdIsRequired, 30001));
  req.set_user_id("424242");
  EXPECT_TRUE(HasError(tokens().GenerateUserToken(Context().get(), req, &resp), pb::ErrUserNotFound, 10001));
  req.set_user_id(alice());
  // This sends the access part with a zero in it. The UserToken helper would leave the part out
  // instead, which is why the request is built by hand here.
  req.mutable_generate_access_token()->set_expire_in(0);
  EXPECT_TRUE(HasError(tokens().GenerateUserToken(Context().get(), req, &resp), pb::ErrWrongParams, 30001));
}

TEST_F(DirectoryTokens, VerifyAndUserIdHoldOnlyForLiveTokensOfTheType) {
  const pb::Token user = UserToken(alice(), 1800, 0);
  const pb::Token app = AppToken(1800, 0);
  // The admin token is written straight into Redis, as a string key holding the user id "1". That
  // id is what the owner lookup below has to answer.
  ASSERT_TRUE(redis().SetEx(rt::Fiber::Thread(), "wuvo:admin:token:admintoken", "1", std::chrono::seconds(60)));
  const pb::Token gone = UserToken(alice(), 1800, 0);
  ASSERT_TRUE(redis().Del(rt::Fiber::Thread(), {"wuvo:user:token:" + gone.access_token()}));  // as the gateway's logout does

  // Live tokens are asked for under their own type and under another one, so a match must depend
  // on the type as well as on the token text.
  struct Case {
    std::string token;
    pb::TokenType type;
    bool ok;
  } cases[] = {
      {user.access_token(), pb::UserToken, true},
      {user.access_token(), pb::ApplicationToken, false},
      {app.access_token(), pb::ApplicationToken, true},
      {app.access_token(), pb::UserToken, false},
      {"admintoken", pb::AdminToken, true},
      {"admintoken", pb::UserToken, false},
      {gone.access_token(), pb::UserToken, false},
      {"never-issued", pb::UserToken, false},
      {"", pb::UserToken, false},
  };
  for (const auto& c : cases) {
    pb::VerifyTokenRequest verify;
    verify.set_token(c.token);
    verify.set_token_type(c.type);
    pb::VerifyTokenResponse verified;
    // VerifyToken reports a bad token in the response while the call itself succeeds.
    // GetUserIdByToken, asked the same question below, fails with an error status instead.
    ASSERT_TRUE(tokens().VerifyToken(Context().get(), verify, &verified).ok());
    EXPECT_EQ(verified.ok(), c.ok) << c.token << " as " << c.type;

    pb::GetUserIdByTokenRequest by_token;
    by_token.set_access_token(c.token);
    by_token.set_token_type(c.type);
    pb::GetUserIdByTokenResponse owner;
    const auto status = tokens().GetUserIdByToken(Context().get(), by_token, &owner);
    if (c.ok) {
      EXPECT_EQ(owner.user_id(), c.type == pb::AdminToken ? "1" : alice()) << c.token;
    } else if (c.token.empty()) {
      EXPECT_TRUE(HasError(status, pb::ErrAccessTokenIsRequired, 30008));
    } else {
      EXPECT_TRUE(HasError(status, pb::ErrTokenNotFound, 30008)) << c.token << " as " << c.type;
    }
  }
}

TEST_F(DirectoryTokens, RefreshUsesARefreshTokenOnceAndTellsWrongFromUnknown) {
  const pb::Token login = UserToken(alice(), 1800, 259200);
  pb::Token renewed;
  ASSERT_TRUE(Refresh(login.refresh_token(), pb::UserToken, &renewed).ok());
  EXPECT_EQ(renewed.expire_in(), 600);
  EXPECT_NE(renewed.access_token(), login.access_token());
  EXPECT_EQ(redis().Get(rt::Fiber::Thread(), "wuvo:user:token:" + renewed.access_token()).value(), alice());
  // The new access token gets the 600 seconds asked for by the helper, not the 1800 of the login
  // it came from.
  EXPECT_LE(Ttl("wuvo:user:token:" + renewed.access_token()), 600);
  // The new refresh token lives as long as the old one had left.
  EXPECT_GE(Ttl("wuvo:user:refresh_token:" + renewed.refresh_token()), 259190);
  EXPECT_LE(Ttl("wuvo:user:refresh_token:" + renewed.refresh_token()), 259200);
  // The old refresh key is gone after one use, which is why the first case below expects it to be
  // unknown.
  EXPECT_FALSE(Exists("wuvo:user:refresh_token:" + login.refresh_token()));

  const pb::Token oauth = AppToken(1800, 7200);
  // Text that matches no live token gives ErrTokenNotFound. A live token used as the wrong kind,
  // or with the wrong type, gives ErrTokenIsWrong. Both share the outer code 30008, so only the
  // sub code separates them.
  struct Case {
    std::string token;
    pb::TokenType type;
    int32_t sub_code;
  } cases[] = {
      {login.refresh_token(), pb::UserToken, pb::ErrTokenNotFound},  // used already
      {"never-issued", pb::UserToken, pb::ErrTokenNotFound},
      {oauth.refresh_token(), pb::UserToken, pb::ErrTokenIsWrong},   // an application's
      {renewed.access_token(), pb::UserToken, pb::ErrTokenIsWrong},  // an access token
      {renewed.refresh_token(), pb::ApplicationToken, pb::ErrTokenIsWrong},
      {renewed.refresh_token(), pb::AdminToken, pb::ErrTokenIsWrong},
  };
  for (const auto& c : cases) EXPECT_TRUE(HasError(Refresh(c.token, c.type), c.sub_code, 30008)) << c.token;
  EXPECT_TRUE(HasError(Refresh("", pb::UserToken), pb::ErrRefreshTokenIsRequired, 30008));

  pb::Token app_renewed;
  // The same refresh token was refused above when presented as a user token. That it still works
  // here shows that a refused attempt does not use it up.
  ASSERT_TRUE(Refresh(oauth.refresh_token(), pb::ApplicationToken, &app_renewed).ok());
  EXPECT_EQ(redis().HGet(rt::Fiber::Thread(), "wuvo:app:token:" + app_renewed.access_token(), "userId").value(), alice());
  EXPECT_EQ(redis().HGet(rt::Fiber::Thread(), "wuvo:app:refresh_token:" + app_renewed.refresh_token(), "userId").value(), alice());
}

// Access and refresh tokens are revoked independently: a key must survive exactly when its token
// was left out of the request. The case {false, false} sends neither, still succeeds and leaves
// both keys in place.
TEST_F(DirectoryTokens, RevokeEndsWhateverItIsGiven) {
  google::protobuf::Empty empty;
  struct Case {
    bool access;
    bool refresh;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    const pb::Token t = UserToken(alice(), 1800, 3600);
    pb::RevokeTokenRequest req;
    if (c.access) req.set_access_token(t.access_token());
    if (c.refresh) req.set_refresh_token(t.refresh_token());
    ASSERT_TRUE(tokens().RevokeToken(Context().get(), req, &empty).ok());
    EXPECT_EQ(Exists("wuvo:user:token:" + t.access_token()), !c.access);
    EXPECT_EQ(Exists("wuvo:user:refresh_token:" + t.refresh_token()), !c.refresh);
  }
  const pb::Token app = AppToken(1800, 3600);
  pb::RevokeTokenRequest req;
  req.set_access_token(app.access_token());
  req.set_refresh_token(app.refresh_token());
  // Application tokens are revoked with their type named, while the user tokens in the loop above
  // leave the type at its default.
  req.set_token_type(pb::ApplicationToken);
  ASSERT_TRUE(tokens().RevokeToken(Context().get(), req, &empty).ok());
  EXPECT_FALSE(Exists("wuvo:app:token:" + app.access_token()));
  EXPECT_FALSE(Exists("wuvo:app:refresh_token:" + app.refresh_token()));
}

TEST_F(DirectoryTokens, RevokeByDeviceTypeEndsTheSessionsAndNamesTheDevices) {
  const std::string bob = CreateUser("bob");
  const pb::Token laptop = UserToken(alice(), 1800, 3600, pb::Desktop, "alice-laptop");
  const pb::Token phone = UserToken(alice(), 1800, 3600, pb::Mobile, "alice-phone");
  const pb::Token login = UserToken(alice(), 1800, 3600);  // the login route names no device
  // Bob has a live mobile session throughout, to show that ending alice's mobile sessions does not
  // reach another user's.
  const pb::Token bobs = UserToken(bob, 1800, 3600, pb::Mobile, "bob-phone");
  const pb::Token revoked = UserToken(alice(), 1800, 3600, pb::Mobile, "old-phone");
  google::protobuf::Empty empty;
  pb::RevokeTokenRequest revoke;
  revoke.set_access_token(revoked.access_token());
  revoke.set_refresh_token(revoked.refresh_token());
  ASSERT_TRUE(tokens().RevokeToken(Context().get(), revoke, &empty).ok());

  // Ends alice's sessions on the given device types and returns the device names from the answer,
  // in the order received.
  const auto end = [&](const std::vector<pb::DeviceType>& types) {
    pb::RevokeTokenByUserIdDeviceTypeRequest req;
    req.add_user_ids(alice());
    for (auto t : types) req.add_device_types(t);
    pb::RevokeTokenByUserIdDeviceTypeResponse resp;
    EXPECT_TRUE(tokens().RevokeTokenByUserIdDeviceType(Context().get(), req, &resp).ok());
    return std::vector<std::string>(resp.device_names().begin(), resp.device_names().end());
  };
  // Mobile: the phone, and the session of unknown device (it may be any); not the session
  // revoked before.
  EXPECT_EQ(end({pb::Mobile}), std::vector<std::string>{"alice-phone"});
  EXPECT_FALSE(Exists("wuvo:user:token:" + phone.access_token()));
  EXPECT_FALSE(Exists("wuvo:user:refresh_token:" + phone.refresh_token()));
  EXPECT_FALSE(Exists("wuvo:user:token:" + login.access_token()));
  EXPECT_TRUE(Exists("wuvo:user:token:" + laptop.access_token()));

  // Three types are asked for, but only the laptop is left to end. The phone went in the call
  // before, so its name must not be reported again.
  EXPECT_EQ(end({pb::Desktop, pb::Mobile, pb::Tablet}), std::vector<std::string>{"alice-laptop"});
  EXPECT_FALSE(Exists("wuvo:user:token:" + laptop.access_token()));
  EXPECT_TRUE(Exists("wuvo:user:token:" + bobs.access_token()));
  EXPECT_TRUE(end({pb::Desktop, pb::Mobile, pb::Tablet}).empty());

  // A refreshed session keeps its device.
  const pb::Token tablet = UserToken(alice(), 1800, 3600, pb::Tablet, "alice-tablet");
  pb::Token renewed;
  // Refreshing replaces the tablet's tokens, and the request carries no device. The device name
  // must still be found below, and the renewed access token must be the one that ends.
  ASSERT_TRUE(Refresh(tablet.refresh_token(), pb::UserToken, &renewed).ok());
  EXPECT_EQ(end({pb::Tablet}), std::vector<std::string>{"alice-tablet"});
  EXPECT_FALSE(Exists("wuvo:user:token:" + renewed.access_token()));
}

// The 40 sessions share the names pc0, pc1 and pc2 through i % 3, so 14, 13 and 13 sessions carry
// each name. The answer must hold three names, yet the access key of each session must be gone.
TEST_F(DirectoryTokens, ManyLoginsOfOneUserStayRevocable) {
  std::vector<pb::Token> sessions;
  for (int i = 0; i < 40; ++i)
    sessions.push_back(UserToken(alice(), 1800, 0, pb::Desktop, "pc" + std::to_string(i % 3)));
  pb::RevokeTokenByUserIdDeviceTypeRequest req;
  req.add_user_ids(alice());
  req.add_device_types(pb::Desktop);
  pb::RevokeTokenByUserIdDeviceTypeResponse resp;
  ASSERT_TRUE(tokens().RevokeTokenByUserIdDeviceType(Context().get(), req, &resp).ok());
  EXPECT_EQ(resp.device_names_size(), 3);  // each name once
  for (const auto& t : sessions) EXPECT_FALSE(Exists("wuvo:user:token:" + t.access_token()));
}

// The directory itself keeps running and answers the call; only its Redis is stopped. The failure
// must come back as an ordinary error with details, not as a lost connection.
TEST_F(DirectoryTokens, UnreachableRedisIsAServerError) {
  server().Stop();
  pb::GenerateUserTokenRequest req;
  req.set_user_id(alice());
  req.mutable_generate_access_token()->set_expire_in(60);
  pb::GenerateUserTokenResponse resp;
  const auto status = tokens().GenerateUserToken(Context().get(), req, &resp);
  // Redis is started again before the status is judged, so the fixture gets back a running server
  // whatever the outcome.
  server().Start();
  EXPECT_TRUE(HasError(status, pb::ErrMiddlewareUnreachable, 500));
}

}  // namespace
}  // namespace ubff::directorytest
