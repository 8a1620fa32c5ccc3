// Client creation: modes, the start-up ping, authentication and database selection.
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <regex>

#include "redis_conf.h"

namespace ubff {
namespace {

using namespace std::chrono_literals;
using testsupport::RedisServer;

// Creates clients from varied configurations and checks whether creation succeeds, and with which
// exact error text if not. Creation normally pings the server, so refused connections, bad
// credentials and an invalid database surface there, wrapped in a "ping of connection failed"
// prefix. With disablePingOnConnect set, such trouble shows only at the first command. Tests that
// stop a server or need a password run their own instance; the database test uses the shared one.
class NewRedisClient : public testing::Test {
 protected:
  rt::Runtime runtime_{TestRuntime()};  // outlives the clients of each test
  const rt::Fiber f_ = rt::Fiber::Thread();
};

TEST_F(NewRedisClient, BadAddressesFail) {
  // Trailing characters make a port bad rather than being cut off, so "6379x" is not read as 6379.
  // The last host holds only blanks and a comma, which yields no address at all instead of a
  // malformed one.
  const struct {
    const char* host;
    std::string text;
  } cases[] = {
      {"localhost", "invalid redis address \"localhost\": missing port"},
      {"127.0.0.1:0", "invalid redis address \"127.0.0.1:0\": bad port"},
      {"127.0.0.1:6379x", "invalid redis address \"127.0.0.1:6379x\": bad port"},
      {":6379", "invalid redis address \":6379\": missing host"},
      {" , ", "no redis server address in host"},
  };
  for (const auto& c : cases) {
    // With the ping off, no server is needed and the error can only come from the address itself.
    auto client = redis::NewRedisClient({.host = c.host, .disablePingOnConnect = true}, runtime_);
    ASSERT_FALSE(client) << c.host;
    EXPECT_EQ(client.error().Text(), c.text);
  }
}

TEST_F(NewRedisClient, PingFailureIsLoggedAndFailsCreation) {
  RedisServer server;
  server.Stop();  // nothing listens on its port now
  // The innermost text; the log line wraps it once, with the ping's address, and the returned
  // error wraps that again.
  const std::string cause = "dial redis server " + server.address() + " failed: Connection refused";

  testing::internal::CaptureStderr();
  auto client = redis::NewRedisClient(ConfFor(server), runtime_);
  const std::string log = CapturedStderr();

  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Text(),
            "ping of connection failed: ping redis server " + server.address() + " failed: " + cause);
  // Only the first captured line is parsed, as one JSON object. A field that is absent or not a
  // string throws and fails the test, so forceCluster has to be the string "false", not a JSON
  // boolean.
  const auto line = boost::json::parse(log.substr(0, log.find('\n'))).as_object();
  const auto field = [&line](const char* key) { return std::string(line.at(key).as_string()); };
  EXPECT_EQ(field("level"), "error");
  EXPECT_EQ(field("content"), "ping to the redis server failed");
  EXPECT_EQ(field("hosts"), server.address());
  EXPECT_EQ(field("error"), "ping redis server " + server.address() + " failed: " + cause);
  EXPECT_EQ(field("forceCluster"), "false");
  EXPECT_TRUE(std::regex_match(field("caller"), std::regex(R"(redis/new_client\.cc:\d+)"))) << field("caller");
}

TEST_F(NewRedisClient, WithoutThePingItStartsWhileRedisIsDownAndRecovers) {
  RedisServer server;
  server.Stop();
  auto conf = ConfFor(server);
  conf.disablePingOnConnect = true;
  auto client = MustConnect(conf, runtime_);
  ASSERT_TRUE(client);

  // Without the ping the dial error arrives bare, with no ping prefix around it.
  auto down = client->Get(f_, "k");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Text(), "dial redis server " + server.address() + " failed: Connection refused");

  // The same client is used again: its failed dial must not stick, and the next command has to
  // connect anew.
  server.Start();
  ASSERT_TRUE(client->Set(f_, "k", "v"));
  EXPECT_EQ(client->Get(f_, "k").value(), "v");
}

TEST_F(NewRedisClient, AuthenticatesWithUserNameAndPassword) {
  const std::string password = "s3cret with spaces";
  RedisServer server({.requirepass = password});
  // An unknown user with the right password gets the same text as a wrong password, so the error
  // does not tell which of the two was at fault.
  const struct {
    const char* what;
    std::string username;
    std::string password;
    std::string error;  // empty: the client works
  } cases[] = {
      {"password", "", password, ""},
      {"default user and password", "default", password, ""},
      {"no password", "", "", "NOAUTH Authentication required."},
      {"wrong password", "", "nope", "WRONGPASS invalid username-password pair or user is disabled."},
      {"unknown user", "bob", password, "WRONGPASS invalid username-password pair or user is disabled."},
  };
  for (const auto& c : cases) {
    auto conf = ConfFor(server);
    conf.username = c.username;
    conf.password = c.password;
    testing::internal::CaptureStderr();  // the failed pings log
    auto client = redis::NewRedisClient(conf, runtime_);
    CapturedStderr();
    if (c.error.empty()) {
      ASSERT_TRUE(client) << c.what << ": " << client.error().Text();
      // Storing the case's own name means the GET cannot pass on a value left by the case before.
      ASSERT_TRUE((*client)->Set(f_, "k", c.what)) << c.what;
      EXPECT_EQ((*client)->Get(f_, "k").value(), c.what);
    } else {
      ASSERT_FALSE(client) << c.what;
      EXPECT_EQ(client.error().Text(),
                "ping of connection failed: ping redis server " + server.address() + " failed: " + c.error)
          << c.what;
    }
  }
}

TEST_F(NewRedisClient, SelectsTheConfiguredDatabase) {
  auto& server = RedisServer::Shared();
  server.Start();
  // A "k" left in the database by another test would break the check that db0 does not see it.
  server.Flush();
  auto conf = ConfFor(server);
  auto db0 = MustConnect(conf, runtime_);
  // The same conf is changed and reused, so the first client must keep the database it was created
  // with. Writing "k" through db3 and finding nothing through db0 shows that the two are separate.
  conf.db = 3;
  auto db3 = MustConnect(conf, runtime_);
  ASSERT_TRUE(db0 && db3);

  ASSERT_TRUE(db3->Set(f_, "k", "three"));
  EXPECT_EQ(db3->Get(f_, "k").value(), "three");
  EXPECT_EQ(db0->Get(f_, "k").value(), std::nullopt);

  // Beyond the databases the server has: the failed selection makes creation fail with the
  // server's own text, rather than leaving the client on another database.
  conf.db = 99;
  testing::internal::CaptureStderr();
  auto out_of_range = redis::NewRedisClient(conf, runtime_);
  CapturedStderr();
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().Text(),
            "ping of connection failed: ping redis server " + server.address() + " failed: ERR DB index is out of range");
}

}  // namespace
}  // namespace ubff
