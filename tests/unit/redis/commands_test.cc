// Every typed command against a real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "redis_conf.h"

namespace ubff {
namespace {

using redis::Reply;
using namespace std::chrono_literals;

// Runs the client's typed commands, raw commands, scripts and pipelines against a live Redis
// server and checks what the caller gets back. SetUp connects one client per test, and the test
// bodies call it on the thread's fiber f_. The checks keep three outcomes apart: a value, an empty
// result for something missing, and an error carrying a text. A pipeline differs from a single
// command in that an error reply stays in its slot instead of failing the call. Tests reuse short
// keys such as "k" and "h" and count on them being absent at the start.
class RedisCommandsTest : public testsupport::SharedRedisTest {
 protected:
  // The base fixture goes first because ConfFor needs its server. A failed ASSERT here makes gtest
  // skip the test body, so tests can use client_ without checking it.
  void SetUp() override {
    SharedRedisTest::SetUp();
    client_ = MustConnect(ConfFor(server()), runtime_);
    ASSERT_TRUE(client_);
  }

  // TTL answers -1 for a key without expiry and -2 for a missing key, so a failed command returns
  // -100, which neither can be confused with.
  int64_t Ttl(const std::string& key) {
    auto reply = client_->Command(f_, {"TTL", key});
    EXPECT_TRUE(reply) << reply.error().Text();
    return reply ? reply->integer : -100;
  }

  rt::Runtime runtime_{TestRuntime()};  // declared first: it outlives the client
  const rt::Fiber f_ = rt::Fiber::Thread();
  std::shared_ptr<redis::Client> client_;
};

TEST_F(RedisCommandsTest, MissingKeysAndFieldsAreEmptyNotErrors) {
  EXPECT_EQ(client_->Get(f_, "k").value(), std::nullopt);
  EXPECT_EQ(client_->HGet(f_, "h", "f").value(), std::nullopt);

  // The explicit length of 6 keeps the bytes after the NUL, which a plain C string would cut to
  // "a". The CR LF inside would end the value early if replies were split at line ends instead of
  // read by length.
  const std::string binary("a\0b\r\nc", 6);
  ASSERT_TRUE(client_->Set(f_, "k", binary));
  ASSERT_TRUE(client_->Set(f_, "empty", ""));
  ASSERT_EQ(client_->HSet(f_, "h", {{"f", "v"}}).value(), 1);
  EXPECT_EQ(client_->Get(f_, "k").value(), binary);
  EXPECT_EQ(client_->Get(f_, "empty").value(), "");  // present though empty
  EXPECT_EQ(client_->HGet(f_, "h", "f").value(), "v");
  EXPECT_EQ(client_->HGet(f_, "h", "other").value(), std::nullopt);
}

TEST_F(RedisCommandsTest, TtlsAreSetAndExpireTellsWhetherTheKeyExists) {
  ASSERT_TRUE(client_->SetEx(f_, "s", "v", 100s));
  // A range rather than exactly 100, since the server's clock runs on between the two commands.
  EXPECT_GT(Ttl("s"), 0);
  EXPECT_LE(Ttl("s"), 100);
  EXPECT_EQ(client_->Get(f_, "s").value(), "v");

  EXPECT_EQ(client_->Expire(f_, "missing", 10s).value(), false);
  ASSERT_TRUE(client_->Set(f_, "p", "v"));
  EXPECT_EQ(Ttl("p"), -1);
  EXPECT_EQ(client_->Expire(f_, "p", 50s).value(), true);
  EXPECT_GT(Ttl("p"), 0);
  EXPECT_LE(Ttl("p"), 50);

  ASSERT_TRUE(client_->Set(f_, "p", "w"));  // a plain SET drops the expiry
  EXPECT_EQ(Ttl("p"), -1);

  // The zero reaches the caller as an error, not as a key without expiry. The expected text names
  // 'set', so sending SETEX instead would change it.
  auto zero = client_->SetEx(f_, "z", "v", 0s);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Text(), "ERR invalid expire time in 'set' command");
}

TEST_F(RedisCommandsTest, DelCountsTheKeysItRemoved) {
  ASSERT_TRUE(client_->Set(f_, "a", "1"));
  ASSERT_TRUE(client_->HSet(f_, "b", {{"f", "v"}}));
  // "c" was never set, so three names give 2; a string and a hash count alike.
  EXPECT_EQ(client_->Del(f_, {"a", "b", "c"}).value(), 2);
  EXPECT_EQ(client_->Get(f_, "a").value(), std::nullopt);
  EXPECT_EQ(client_->HGetAll(f_, "b").value().size(), 0u);
}

TEST_F(RedisCommandsTest, HashesKeepEveryField) {
  EXPECT_EQ(client_->HSet(f_, "h", {{"a", "1"}, {"b", "2"}}).value(), 2);
  // HSET counts added fields, not written ones: b is overwritten with 3 but adds nothing to the
  // result.
  EXPECT_EQ(client_->HSet(f_, "h", {{"b", "3"}, {"c", "4"}}).value(), 1);  // only c is new
  const std::map<std::string, std::string> expected{{"a", "1"}, {"b", "3"}, {"c", "4"}};
  EXPECT_EQ(client_->HGetAll(f_, "h").value(), expected);
  EXPECT_TRUE(client_->HGetAll(f_, "missing").value().empty());
}

TEST_F(RedisCommandsTest, SortedSetsCountByScoreRange) {
  EXPECT_EQ(client_->ZAdd(f_, "z", 1, "a").value(), 1);
  EXPECT_EQ(client_->ZAdd(f_, "z", 1, "a").value(), 0);  // already a member
  ASSERT_TRUE(client_->ZAdd(f_, "z", 0.1, "b"));
  ASSERT_TRUE(client_->ZAdd(f_, "z", 1.7e12, "c"));  // a millisecond timestamp keeps every digit
  // The scores are now a=1, b=0.1 and c=1.7e12. "(0.1" excludes b, so the range up to 1 holds a
  // alone; 0.1 to 0.1 finds b only if its score arrived as the very double the server parses from
  // "0.1".
  const struct {
    const char* min;
    const char* max;
    int64_t count;
  } cases[] = {
      {"-inf", "+inf", 3}, {"0.1", "0.1", 1}, {"(0.1", "1", 1}, {"1700000000000", "1700000000000", 1}, {"2", "+inf", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_->ZCount(f_, "z", c.min, c.max).value(), c.count) << c.min << " " << c.max;
  }
  EXPECT_EQ(client_->ZCount(f_, "missing", "-inf", "+inf").value(), 0);
}

TEST_F(RedisCommandsTest, ErrorRepliesBecomeErrorsWithTheServersText) {
  ASSERT_TRUE(client_->Set(f_, "s", "v"));
  ASSERT_TRUE(client_->HSet(f_, "h", {{"f", "v"}}));
  const std::string wrong_type = "WRONGTYPE Operation against a key holding the wrong kind of value";
  // Reduces results of different types to one optional error so they fit in a single table; a
  // command that wrongly succeeds leaves it empty and trips the first ASSERT in the loop.
  const auto error = [](const auto& result) { return result ? std::optional<Error>() : result.error(); };
  // The commands run while this table is built, before the loop checks anything. The last text has
  // no code such as ERR or WRONGTYPE in front, unlike the server's replies.
  const struct {
    const char* what;
    std::optional<Error> error;
    std::string text;
  } cases[] = {
      {"GET on a hash", error(client_->Get(f_, "h")), wrong_type},
      {"HGET on a string", error(client_->HGet(f_, "s", "f")), wrong_type},
      {"ZADD on a string", error(client_->ZAdd(f_, "s", 1, "m")), wrong_type},
      {"unknown command", error(client_->Command(f_, {"NOSUCH", "x"})),
       "ERR unknown command 'NOSUCH', with args beginning with: 'x' "},
      {"empty command", error(client_->Command(f_, {})), "redis command is empty"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.error) << c.what;
    EXPECT_TRUE(c.error->IsPlain()) << c.what;
    EXPECT_EQ(c.error->Text(), c.text) << c.what;
  }
}

TEST_F(RedisCommandsTest, EvalLoadsAnUnknownScriptThenRunsItByDigest) {
  // The INCR makes the script count its own runs, so its last element shows that each Eval ran it
  // exactly once, even when the digest misses first.
  const std::string script = "return {KEYS[1], ARGV[1], redis.call('INCR', KEYS[1])}";
  const auto run = [&] {
    auto reply = client_->Eval(f_, script, {"n"}, {"x"});
    EXPECT_TRUE(reply) << reply.error().Text();
    return reply ? reply->elements.back().integer : -1;
  };
  // Reads a counter from a line such as "cmdstat_evalsha:calls=1,...". The 15 is the length of
  // "cmdstat_" (8) plus ":calls=" (7), and stoi stops at the comma. The colon keeps "eval" from
  // matching "evalsha"; no line means no call since the reset.
  const auto calls = [&](const std::string& command) {
    auto info = client_->Command(f_, {"INFO", "commandstats"}).value().str;
    const auto at = info.find("cmdstat_" + command + ":calls=");
    return at == std::string::npos ? 0 : std::stoi(info.substr(at + command.size() + 15));
  };

  ASSERT_TRUE(client_->Command(f_, {"SCRIPT", "FLUSH"}));
  EXPECT_EQ(run(), 1);  // unknown to the server: the digest misses, the text runs
  // Clears the counters after the first run, whose fallback to the full text would otherwise show
  // up as an eval call.
  ASSERT_TRUE(client_->Command(f_, {"CONFIG", "RESETSTAT"}));
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(calls("evalsha"), 1);
  EXPECT_EQ(calls("eval"), 0);  // the second run went by digest alone

  auto whole = client_->Eval(f_, script, {"n"}, {"x"}).value();
  ASSERT_EQ(whole.type, Reply::Type::Array);
  EXPECT_EQ(whole.elements[0].str, "n");
  EXPECT_EQ(whole.elements[1].str, "x");

  // A nil from a script is a successful reply of type Nil, while an error it returns fails the
  // call.
  EXPECT_EQ(client_->Eval(f_, "return nil", {}, {}).value().type, Reply::Type::Nil);
  auto failed = client_->Eval(f_, "return redis.error_reply('boom')", {}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "ERR boom");
}

TEST_F(RedisCommandsTest, PipelineKeepsErrorRepliesInPlace) {
  // A pipeline is no transaction: INCR fails on "x", yet GET still reads "x" and DEL removes one
  // key. The call as a whole succeeds, so callers must look at each reply's type.
  auto replies = client_->Pipeline(f_, {{"SET", "a", "x"}, {"INCR", "a"}, {"GET", "a"}, {"DEL", "a"}});
  ASSERT_TRUE(replies) << replies.error().Text();
  ASSERT_EQ(replies->size(), 4u);
  EXPECT_EQ((*replies)[0].type, Reply::Type::Status);
  EXPECT_EQ((*replies)[1].type, Reply::Type::Error);
  EXPECT_EQ((*replies)[1].str, "ERR value is not an integer or out of range");
  EXPECT_EQ((*replies)[2].type, Reply::Type::String);
  EXPECT_EQ((*replies)[2].str, "x");
  EXPECT_EQ((*replies)[3].integer, 1);

  EXPECT_TRUE(client_->Pipeline(f_, {}).value().empty());
  // One empty command fails the whole pipeline, even behind a valid PING, whereas a pipeline with
  // no commands succeeds with no replies.
  auto empty = client_->Pipeline(f_, {{"PING"}, {}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "redis command is empty");
}

// A failed command is logged once, by its name: a caller that goes on without the result (a
// pipeline whose result it discards) is not silent, and no key or value reaches the log.
TEST_F(RedisCommandsTest, FailedCommandsAreLoggedOnceByName) {
  // The process id keeps concurrent test runs out of each other's log; the removal below clears
  // what an earlier process with the same id may have left.
  auto dir = std::filesystem::temp_directory_path() / ("ubff-redis-log-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  logging::Configure({"user-api", "file", "json", "info", dir.string(), "size"});
  ASSERT_TRUE(client_->HSet(f_, "secret-hash", {{"f", "v"}}));
  EXPECT_FALSE(client_->Get(f_, "secret-hash"));  // WRONGTYPE
  EXPECT_EQ(client_->Get(f_, "missing").value(), std::nullopt);  // not a failure
  auto replies = client_->Pipeline(f_, {{"EXPIRE", "secret-hash", "not-a-number"}, {"SET", "secret-key", "secret-value"}});
  ASSERT_TRUE(replies);
  EXPECT_EQ((*replies)[0].type, Reply::Type::Error);
  // Must come before the file is read, or lines not yet written out would be missed.
  logging::Flush();
  std::stringstream all;
  all << std::ifstream(dir / "access.log").rdbuf();
  const std::string text = all.str();
  // Logging leaves the file before its directory is deleted.
  logging::Configure({});
  std::filesystem::remove_all(dir);
  auto count = [&](const std::string& s) {
    size_t n = 0;
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("redis GET failed, error: WRONGTYPE"), 1u) << text;
  EXPECT_EQ(count("redis EXPIRE failed, error: ERR"), 1u) << text;
  // Two in total rules out a second line for either failure and any line for the missing key.
  EXPECT_EQ(count("failed"), 2u) << text;
  // The keys and values above all contain "secret", so this one search covers them.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

}  // namespace
}  // namespace ubff
