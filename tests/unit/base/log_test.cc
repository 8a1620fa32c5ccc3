// Log lines: a bound on their length whatever the values, and nothing lost on the way out.
#include "base/log.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <sstream>
#include <string>

namespace ubff {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Log, AHugeValueIsCutWithAMarkerAndTheLineStaysBounded) {
  const std::string huge(450 * 1024, 'x');
  const std::string wide = std::string(3000, 'x') + "\u00e9\u00e9\u00e9";  // multi-byte characters near the cut
  logging::Flush();  // earlier lines are out before the capture starts
  testing::internal::CaptureStderr();
  logging::Write(logging::Level::Error, huge, {{"field", huge}, {"other", wide}, {"control", std::string(5000, '\x01')}});
  logging::Write(logging::Level::Error, "short", {{"k", "v"}});
  logging::Flush();
  const auto lines = Lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LE(lines[0].size(), 16384u);
  EXPECT_NE(lines[0].find("…[cut "), std::string::npos);
  EXPECT_NE(lines[0].find("\"field\":\"xxx"), std::string::npos);
  EXPECT_EQ(lines[0].find("\\u0"), lines[0].find("\\u0001"));  // escapes are cut whole or not at all
  EXPECT_NE(lines[1].find("\"content\":\"short\",\"k\":\"v\""), std::string::npos);
}

// Bytes that are not UTF-8 (a client's header, a file name) come out as U+FFFD, one for each
// maximal ill-formed sequence: a line stays valid UTF-8, and JSON lines stay JSON.
TEST(Log, BytesThatAreNotUtf8AreReplaced) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"r\xE9sum\xE9.xlsx", "r\uFFFDsum\uFFFD.xlsx"},  // Latin-1
      {"caf\u00e9 \u4e2d\u6587", "caf\u00e9 \u4e2d\u6587"},  // valid text stays as it is
      {"x\xE4\xB8", "x\uFFFD"},                            // a character cut short
      {"\xC0\xAF", "\uFFFD\uFFFD"},                         // an overlong form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},                // a surrogate
      {"\xFF\xFE" "a", "\uFFFD\uFFFDa"},
  };
  for (const auto& c : cases) {
    logging::Flush();
    testing::internal::CaptureStderr();
    logging::Write(logging::Level::Error, c.in, {{"filename", c.in}});
    logging::Flush();
    const auto json = Lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(json.size(), 1u) << c.out;
    boost::system::error_code ec;
    const auto line = boost::json::parse(json[0], ec);  // refuses text that is not UTF-8
    ASSERT_FALSE(ec) << c.out << ": " << ec.message();
    EXPECT_EQ(line.at("content").as_string(), c.out);
    EXPECT_EQ(line.at("filename").as_string(), c.out);

    logging::Configure({.encoding = "plain"});
    testing::internal::CaptureStderr();
    logging::Write(logging::Level::Error, c.in, {{"filename", c.in}});
    logging::Flush();
    const auto plain = Lines(testing::internal::GetCapturedStderr());
    logging::Configure({});
    ASSERT_EQ(plain.size(), 1u) << c.out;
    EXPECT_TRUE(plain[0].ends_with("\t" + c.out + "\tfilename=" + c.out)) << plain[0];
  }
}

}  // namespace
}  // namespace ubff
