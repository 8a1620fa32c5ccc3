// Redis commands as spans of the trace their fiber works for: one debug line per command or
// pipeline, with its name, the trace, a span of its own, the fiber's span as parent, the duration
// and the outcome, and never a key or a value.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/trace_context.h"
#include "redis_conf.h"

namespace ubff {
namespace {

class RedisSpanTest : public testsupport::SharedRedisTest {
 protected:
  // The span lines of what `run` does on a fiber of a known trace, with the log at `level`.
  std::vector<boost::json::object> Spans(bool trace_enable, const std::string& level,
                                         const std::function<void(redis::Client&, const rt::Fiber&)>& run) {
    config::RedisConf conf = ConfFor(server());
    conf.traceEnable = trace_enable;
    auto client = MustConnect(conf, runtime_);
    if (!client) return {};
    logging::Configure({.level = level});
    testing::internal::CaptureStderr();
    run(*client, rt::Fiber::Thread().WithTrace(trace_));
    text_ = CapturedStderr();
    logging::Configure({});
    std::vector<boost::json::object> spans;
    std::istringstream in(text_);
    for (std::string line; std::getline(in, line);) {
      boost::json::value v = boost::json::parse(line);
      if (v.as_object().contains("outcome")) spans.push_back(std::move(v.as_object()));
    }
    return spans;
  }

  rt::Runtime runtime_{TestRuntime()};
  const std::shared_ptr<const tracing::Context> trace_ = std::make_shared<const tracing::Context>(
      tracing::FromHeaders("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", ""));
  std::string text_;
};

TEST_F(RedisSpanTest, CommandsAndPipelinesAreSpansOfTheFibersTrace) {
  const auto spans = Spans(true, "debug", [](redis::Client& c, const rt::Fiber& f) {
    EXPECT_TRUE(c.Set(f, "span-secret-key", "span-secret-value"));
    EXPECT_TRUE(c.Get(f, "span-secret-key"));
    EXPECT_TRUE(c.HSet(f, "span-secret-hash", {{"span-secret-field", "span-secret-value"}}));
    EXPECT_FALSE(c.Get(f, "span-secret-hash"));  // WRONGTYPE
    EXPECT_TRUE(c.Pipeline(f, {{"EXPIRE", "span-secret-key", "60"}, {"SET", "span-secret-key", "span-secret-value"}}));
  });
  const std::vector<std::pair<std::string, std::string>> expected{
      {"redis SET", "ok"}, {"redis GET", "ok"}, {"redis HSET", "ok"}, {"redis GET", "error"},
      {"redis pipeline EXPIRE,SET", "ok"}};
  ASSERT_EQ(spans.size(), expected.size()) << text_;
  std::set<std::string> span_ids;
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto& s = spans[i];
    EXPECT_EQ(s.at("content").as_string(), expected[i].first);
    EXPECT_EQ(s.at("outcome").as_string(), expected[i].second);
    EXPECT_EQ(s.at("level").as_string(), "debug");
    EXPECT_EQ(s.at("trace").as_string(), trace_->trace_id);
    EXPECT_EQ(s.at("parent").as_string(), trace_->span_id);
    EXPECT_EQ(s.at("span").as_string().size(), 16u);
    span_ids.insert(std::string(s.at("span").as_string()));
    EXPECT_TRUE(std::string(s.at("duration").as_string()).ends_with("ms"));
  }
  EXPECT_EQ(span_ids.size(), spans.size());  // a span of its own each
  EXPECT_FALSE(span_ids.contains(trace_->span_id));
  EXPECT_EQ(text_.find("span-secret"), std::string::npos) << text_;
}

TEST_F(RedisSpanTest, NoSpansWhenTracingIsOffOrTheLogAboveDebug) {
  const struct {
    bool trace_enable;
    const char* level;
  } cases[] = {{false, "debug"}, {true, "info"}};
  for (const auto& c : cases) {
    const auto spans = Spans(c.trace_enable, c.level, [](redis::Client& client, const rt::Fiber& f) {
      EXPECT_TRUE(client.Get(f, "span-missing"));
      EXPECT_TRUE(client.Pipeline(f, {{"GET", "span-missing"}}));
    });
    EXPECT_TRUE(spans.empty()) << c.trace_enable << " " << c.level << ": " << text_;
  }
}

}  // namespace
}  // namespace ubff
