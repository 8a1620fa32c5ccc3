// Device classification with the compiled-in uap-core rules.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>

#include "sso/device.h"

namespace ubff {
namespace {

using qix::svc::user::DeviceType;

// The table fixes the precedence: the iPad text also carries "Mobile" and an iOS version, yet must
// give Tablet. Desktop doubles as the fallback, expected for a bot, an empty text and curl.
TEST(GetDeviceFromUserAgent, Table) {
  struct Case {
    // Printed when a row fails, since the user agents are long and much alike.
    const char* what;
    const char* ua;
    DeviceType want;
  } cases[] = {
      {"iPad (device found before its OS iOS)",
       "Mozilla/5.0 (iPad; CPU OS 16_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.5 "
       "Mobile/15E148 Safari/604.1",
       qix::svc::user::Tablet},
      {"iPhone",
       "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.0 Mobile/15E148 Safari/604.1",
       qix::svc::user::Mobile},
      {"iPod",
       "Mozilla/5.0 (iPod touch; CPU iPhone OS 12_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/12.1.2 Mobile/15E148 Safari/604.1",
       qix::svc::user::Mobile},
      {"Android phone",
       "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Mobile "
       "Safari/537.36",
       qix::svc::user::Mobile},
      {"Android tablet (only its OS is in the table)",
       "Mozilla/5.0 (Linux; Android 12; SM-X906C Build/SP1A.210812.016; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Version/4.0 Chrome/107.0.5304.105 Safari/537.36",
       qix::svc::user::Mobile},
      {"Chrome on Windows",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 "
       "Safari/537.36",
       qix::svc::user::Desktop},
      {"Firefox on Linux", "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/117.0",
       qix::svc::user::Desktop},
      {"Safari on a Mac",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 "
       "Safari/605.1.15",
       qix::svc::user::Desktop},
      {"a bot", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", qix::svc::user::Desktop},
      {"empty", "", qix::svc::user::Desktop},
      {"not a browser", "curl/8.1.2", qix::svc::user::Desktop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sso::GetDeviceFromUserAgent(c.ua), c.want) << c.what;
    // The same text is classified a second time, so an answer that changes after the first call
    // fails here.
    EXPECT_EQ(sso::GetDeviceFromUserAgent(c.ua), c.want) << c.what << " (answered again)";
  }
}

TEST(GetDeviceFromUserAgent, CaseInsensitiveRulesAndFamilies) {
  // Rules flagged 'i' match in any letter case: "bot-Mobile" meets the rule's "Bot-Mobile", so
  // this mobile crawler is a Spider, not an iPhone.
  EXPECT_EQ(sso::DeviceFamily("Mozilla/5.0 (iPhone; CPU iPhone OS 14_0 like Mac OS X) Googlebot-Mobile/2.1"), "Spider");
  // An empty text matches no rule and gives the family "Other", not an empty string or an error.
  EXPECT_EQ(sso::DeviceFamily(""), "Other");
  EXPECT_EQ(sso::OsFamily(""), "Other");
  // The family comes without a version: "Windows NT 10.0" gives just "Windows".
  EXPECT_EQ(sso::OsFamily("Mozilla/5.0 (Windows NT 10.0; Win64; x64)"), "Windows");
}

// The rule set's own test tables, where the package ships them: every device and OS family as
// uap-core defines it, replacements with $1..$9 included.
void CheckFamilies(const char* file, std::string (*family)(std::string_view)) {
  // GTEST_SKIP returns from the function it stands in, which must therefore return void. The two
  // tests below do nothing after this call, so a missing file ends them as skipped, not failed.
  if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " not installed";
  const YAML::Node root = YAML::LoadFile(file);
  // Counts the cases because a file without "test_cases", or with an empty list, would run the
  // loop zero times and pass without comparing anything.
  size_t checked = 0;
  for (const auto& tc : root["test_cases"]) {
    const auto ua = tc["user_agent_string"].as<std::string>();
    // EXPECT lets the loop go on, so one run lists all the user agents that differ, with their
    // text.
    EXPECT_EQ(family(ua), tc["family"].as<std::string>()) << ua;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// Both tests share one checker and differ in the table and in the function passed to it, which
// must take a string_view and return a string.
TEST(UapCoreFamilies, DeviceTable) { CheckFamilies("/usr/share/uap-core/tests/test_device.yaml", sso::DeviceFamily); }
TEST(UapCoreFamilies, OsTable) { CheckFamilies("/usr/share/uap-core/tests/test_os.yaml", sso::OsFamily); }

}  // namespace
}  // namespace ubff
