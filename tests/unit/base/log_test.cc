// Log lines: a bound on their length whatever the values, nothing lost on the way out, the same
// fields in both encodings, files that are flushed and rotated.
#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/eventually.h"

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
  boost::system::error_code ec;
  const auto cut = boost::json::parse(lines[0], ec);  // a cut line is still one JSON object
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(cut.at("other").as_string().ends_with("bytes]"));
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

std::string ReadFile(const std::filesystem::path& path) {
  std::stringstream all;
  all << std::ifstream(path).rdbuf();
  return all.str();
}

// A directory of the test's own for log files, removed afterwards; the log goes back to its
// default then.
struct LogDir {
  LogDir() { std::filesystem::remove_all(path); }
  ~LogDir() {
    logging::Configure({});
    std::filesystem::remove_all(path);
  }
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("ubff-log-" + std::to_string(getpid()) + "-" +
                                testing::UnitTest::GetInstance()->current_test_info()->name());
};

// Info lines used to wait in the file's buffer until an error line or the end of the process.
TEST(Log, ALineReachesItsFileWithoutAFlush) {
  LogDir dir;
  logging::Configure({.mode = "file", .path = dir.path.string(), .rotation = "size"});
  logging::Info("reaches the file unflushed");
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return ReadFile(dir.path / "access.log").find("reaches the file unflushed") != std::string::npos; }));
}

TEST(Log, SizeRotationKeepsMaxBackupsFiles) {
  LogDir dir;
  logging::Configure({.mode = "file", .path = dir.path.string(), .rotation = "size", .max_backups = 2, .max_size_mb = 1});
  const std::string value(2000, 'v');
  for (int i = 0; i < 600; ++i)  // 600 lines of about 8 KB: 4.8 MB, four rotations
    logging::Info(value, {{"a", value}, {"b", value}, {"c", value}});
  logging::Flush();
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"access.log", "access.1.log", "access.2.log"}));
  for (const auto& f : files) EXPECT_LE(std::filesystem::file_size(dir.path / f), 1024u * 1024u) << f;
}

TEST(Log, DailyRotationWritesTheDaysFile) {
  LogDir dir;
  logging::Configure({.mode = "file", .path = dir.path.string(), .keep_days = 7});
  logging::Info("in the day's file");
  logging::Flush();
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) files.push_back(e.path().filename().string());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("access_") && files[0].ends_with(".log")) << files[0];
  EXPECT_NE(ReadFile(dir.path / files[0]).find("in the day's file"), std::string::npos);
}

// One event in both encodings: JSON's keys and values in order are the plain line's fields
// (timestamp, level and content by position, the rest as key=value). A line break or tab in a
// value keeps the plain line one line of fields.
TEST(Log, PlainAndJsonLinesCarryTheSameFields) {
  LogDir dir;
  const std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  const std::string span = "00f067aa0ba902b7";
  std::vector<std::string> lines;
  for (const char* encoding : {"json", "plain"}) {
    logging::Configure({.mode = "file", .encoding = encoding, .path = (dir.path / encoding).string(), .rotation = "size"});
    logging::Write(logging::Level::Error, "two\nlines", {{"method", "POST"}, {"error", "a\tb"}}, trace, span);
    logging::Flush();
    const auto read = Lines(ReadFile(dir.path / encoding / "access.log"));
    ASSERT_EQ(read.size(), 1u) << encoding;
    lines.push_back(read[0]);
  }
  std::vector<std::pair<std::string, std::string>> json;
  const boost::json::value parsed = boost::json::parse(lines[0]);
  for (const auto& [k, v] : parsed.as_object())
    json.emplace_back(std::string(k.data(), k.size()), std::string(v.as_string()));
  std::vector<std::string> plain;
  std::istringstream in(lines[1]);
  for (std::string field; std::getline(in, field, '\t');) plain.push_back(field);
  ASSERT_EQ(plain.size(), json.size()) << lines[1];
  const std::vector<std::string> keys{"@timestamp", "level", "content", "method", "error", "trace", "span"};
  // Two writes, two times: the timestamps have one form.
  EXPECT_EQ(plain[0].size(), json[0].second.size());
  EXPECT_TRUE(plain[0].ends_with("Z"));
  const std::vector<std::string> plain_values{plain[0], "error", "two\\nlines", "method=POST", "error=a\\tb",
                                             "trace=" + trace, "span=" + span};
  for (size_t i = 0; i < json.size(); ++i) EXPECT_EQ(json[i].first, keys[i]);
  EXPECT_EQ(json[2].second, "two\nlines");
  EXPECT_EQ(json[4].second, "a\tb");
  EXPECT_EQ(plain, plain_values);
}

}  // namespace
}  // namespace ubff
