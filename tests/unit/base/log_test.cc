// Log lines: a bound on their length whatever the values, and nothing lost on the way out.
#include "base/log.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ubff
