// Value rules: durations, allowed options, types and ranges, and the renaming map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "unit/config/required_yaml.h"

namespace ubff::config {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::Pair;

// A file with the required keys and `changes`.
Result<Config> ParseYamlWith(std::string_view changes) {
  // RequiredYaml drops a required line when `changes` has a line starting with the same key, so
  // "Port: 0x1F90" takes the place of "Port: 8080" and the key occurs once. That match is on exact
  // letter case: "port:" here would leave both lines in the text.
  return ParseConfig(config_test::RequiredYaml(changes), ".yaml");
}

TEST(ConfigDurations, AcceptedForms) {
  const struct {
    // Raw YAML, pasted after the key as it stands. Quotes inside the text therefore reach the
    // parser: "\"0\"" is a YAML string and 0 a number, and both give zero.
    std::string_view text;
    // Parts of a compound form add up: "1h30m" is 3'600'000 + 1'800'000 ms, and "1m0.25s" is
    // 60'000 + 250. Two code points serve as the micro sign, U+00B5 and U+03BC. 1500 of these
    // units are 1.5 ms, which rounds up to 2.
    milliseconds expected;
  } cases[] = {
      {"10m", milliseconds(600'000)},
      {"5s", milliseconds(5'000)},
      {"500ms", milliseconds(500)},
      {"1h30m", milliseconds(5'400'000)},
      {"2h", milliseconds(7'200'000)},
      {"1.5s", milliseconds(1'500)},
      {".5s", milliseconds(500)},
      {"1m0.25s", milliseconds(60'250)},
      {"2000000ns", milliseconds(2)},
      {"\"0\"", milliseconds(0)},
      {"0", milliseconds(0)},  // a plain YAML number
      {"+3s", milliseconds(3'000)},
      // Below a millisecond rounds up: a short timeout must not turn into "none".
      {"300us", milliseconds(1)},
      {"1500\u00b5s", milliseconds(2)},
      {"1\u03bcs", milliseconds(1)},
      {"1ns", milliseconds(1)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    const auto config = ParseYamlWith("OAuthCodeExpireIn: " + std::string(tc.text) + "\n");
    // ASSERT leaves the test at the first refused row, because the next line dereferences
    // `config`. The streamed text is evaluated only on failure, so error() is not read from a
    // result that holds a value.
    ASSERT_TRUE(config.has_value()) << config.error().Text();
    EXPECT_EQ(config->OAuthCodeExpireIn, tc.expected);
  }
}

// "3000000h" is 1.08e19 ns, above the signed 64-bit limit of about 9.22e18, though the same span
// in milliseconds would fit. The twenty-digit row is past that limit already as a count of
// seconds.
TEST(ConfigDurations, RefusedForms) {
  const struct {
    std::string_view text;
    // Holds only the part after the field name. A YAML string is echoed in quotes and a YAML
    // number without them, hence the two rows for 5.
    std::string_view message;
  } cases[] = {
      {"\"5\"", R"(invalid duration "5": missing unit (one of ns, us, ms, s, m, h))"},
      {"5", "invalid duration 5: missing unit (one of ns, us, ms, s, m, h)"},
      {"1.5", "invalid duration 1.5: missing unit (one of ns, us, ms, s, m, h)"},
      {"5s5", R"(invalid duration "5s5": missing unit (one of ns, us, ms, s, m, h))"},
      {"-5s", R"(invalid duration "-5s": negative)"},
      {"5d", R"(invalid duration "5d": unknown unit "d" (one of ns, us, ms, s, m, h))"},
      {"5 s", R"(invalid duration "5 s": unknown unit " s" (one of ns, us, ms, s, m, h))"},
      {"abc", R"(invalid duration "abc": not a number with a unit)"},
      {"s", R"(invalid duration "s": not a number with a unit)"},
      {".s", R"(invalid duration ".s": not a number with a unit)"},
      {"\"\"", R"(invalid duration "": empty)"},
      {"3000000h", R"(invalid duration "3000000h": out of range)"},
      {"99999999999999999999s", R"(invalid duration "99999999999999999999s": out of range)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    // The indented key puts the duration one level down, so the error has to carry the dotted path
    // RedisConf.timeout.
    const auto config = ParseYamlWith("RedisConf:\n  timeout: " + std::string(tc.text) + "\n");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().Text(), R"(field "RedisConf.timeout": )" + std::string(tc.message));
  }
}

// A plain `true` is a YAML boolean, so it is refused for its type. Text such as "abc" gets as far
// as the duration syntax and has a different message.
TEST(ConfigDurations, OtherTypesAreRefused) {
  const auto config = ParseYamlWith("ShutdownTimeout: true\n");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().Text(),
            R"(field "ShutdownTimeout" must be a duration such as "5s", not a boolean)");
}

// Values are matched in exact letter case, so "DEV" is refused. Keys are not: "log: {level: warn}"
// is reported as "Log.Level", the spelling of the field. The last three rows check number ranges
// instead of options.
TEST(ConfigOptions, ValuesOutsideTheOptionsAreRefused) {
  const struct {
    std::string_view yaml;
    std::string_view message;
  } cases[] = {
      {"Mode: prod\n", R"(field "Mode": value "prod" is not one of [dev, test, rt, pre, pro])"},
      {"Mode: DEV\n", R"(field "Mode": value "DEV" is not one of [dev, test, rt, pre, pro])"},
      {"Log: {Mode: stdout}\n",
       R"(field "Log.Mode": value "stdout" is not one of [console, file, volume])"},
      {"Log: {Encoding: xml}\n",
       R"(field "Log.Encoding": value "xml" is not one of [json, plain])"},
      {"log: {level: warn}\n",
       R"(field "Log.Level": value "warn" is not one of [debug, info, error, severe])"},
      {"Log: {Rotation: hourly}\n", R"(field "Log.Rotation": value "hourly" is not one of [daily, size])"},
      {"Log: {KeepDays: -1}\n", R"(field "Log.KeepDays" must be between 0 and 65535, not -1)"},
      {"Log: {MaxBackups: -2}\n", R"(field "Log.MaxBackups" must be between 0 and 200000, not -2)"},
      {"Log: {MaxSize: -5}\n", R"(field "Log.MaxSize" must be between 0 and 1048576, not -5)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    const auto config = ParseYamlWith(tc.yaml);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().Text(), tc.message);
  }
}

// The five modes are parsed one at a time. The Log options are sampled, with one value each for
// Mode, Encoding and Level in a single file.
TEST(ConfigOptions, EveryOptionIsAccepted) {
  for (const std::string_view mode : {"dev", "test", "rt", "pre", "pro"}) {
    const auto config = ParseYamlWith("Mode: " + std::string(mode) + "\n");
    ASSERT_TRUE(config.has_value()) << config.error().Text();
    EXPECT_EQ(config->Mode, mode);
  }
  const auto config = ParseYamlWith("Log: {Mode: file, Encoding: plain, Level: severe}\n");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  EXPECT_EQ(config->Log.Mode, "file");
  EXPECT_EQ(config->Log.Encoding, "plain");
  EXPECT_EQ(config->Log.Level, "severe");
  // Rotation is not in the text above, so "daily" is the default.
  EXPECT_EQ(config->Log.Rotation, "daily");
  // Keys in other letter cases must land in the same fields: MAXBACKUPS sets MaxBackups.
  const auto rotation = ParseYamlWith("log: {rotation: size, MAXBACKUPS: 3, maxsize: 100, keepdays: 7}\n");
  ASSERT_TRUE(rotation.has_value()) << rotation.error().Text();
  EXPECT_EQ(rotation->Log.Rotation, "size");
  EXPECT_EQ(rotation->Log.MaxBackups, 3);
  EXPECT_EQ(rotation->Log.MaxSize, 100);
  EXPECT_EQ(rotation->Log.KeepDays, 7);
}

// The message locates the value by a dotted path through maps and a zero-based index in lists: in
// "[/v2/a, 5]" the 5 is LoginRedirectRoutes[1]. Nothing is converted to fit: "8888" in quotes
// stays a string, and 8888.0 is refused although it is whole.
TEST(ConfigTypes, WrongTypesNameTheKey) {
  const struct {
    std::string_view extension;
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {".yaml", "Port: abc\n", R"(field "Port" must be an integer, not a string)"},
      {".yaml", "Port: \"8888\"\n", R"(field "Port" must be an integer, not a string)"},
      {".yaml", "Port: 8888.5\n",
       R"(field "Port" must be an integer, not a floating-point number)"},
      {".yaml", "Port: 70000\n", R"(field "Port" must be between 0 and 65535, not 70000)"},
      {".yaml", "Port: -1\n", R"(field "Port" must be between 0 and 65535, not -1)"},
      {".yaml", "Name: 123\n", R"(field "Name" must be a string, not an integer)"},
      {".yaml", "UploadLog: \"true\"\n", R"(field "UploadLog" must be a boolean, not a string)"},
      {".yaml", "UploadLog: yes\n", R"(field "UploadLog" must be a boolean, not a string)"},
      {".yaml", "AccessExpire: \"1800\"\n",
       R"(field "AccessExpire" must be an integer, not a string)"},
      {".yaml", "MaxBatchRequestNum: 3000000000\n",
       R"(field "MaxBatchRequestNum" must be between -2147483648 and 2147483647, not 3000000000)"},
      {".yaml", "IoThreads: -1\n", R"(field "IoThreads" must be between 0 and 2147483647, not -1)"},
      {".yaml", "MaxListItems: 0\n", R"(field "MaxListItems" must be between 1 and 2147483647, not 0)"},
      {".yaml", "LoginRedirectRoutes: /v2/a\n",
       R"(field "LoginRedirectRoutes" must be a list, not a string)"},
      {".yaml", "LoginRedirectRoutes: [/v2/a, 5]\n",
       R"(field "LoginRedirectRoutes[1]" must be a string, not an integer)"},
      {".yaml", "RedisConf: localhost\n", R"(field "RedisConf" must be a map, not a string)"},
      {".yaml", "RedisConf: {db: one}\n",
       R"(field "RedisConf.db" must be an integer, not a string)"},
      {".yaml", "UserRpcConf: {Timeout: 2s}\n",
       R"(field "UserRpcConf.Timeout" must be an integer, not a string)"},
      {".yaml", "UserRpcConf: {NonBlock: 1}\n",
       R"(field "UserRpcConf.NonBlock" must be a boolean, not an integer)"},
      {".yaml", "UserRpcConf: {Etcd: [a]}\n",
       R"(field "UserRpcConf.Etcd" must be a map, not a list)"},
      {".yaml", "AuditLogRpcConf: {Etcd: {Hosts: [a], Key: [k]}}\n",
       R"(field "AuditLogRpcConf.Etcd.Key" must be a string, not a list)"},
      {".yaml", "RenameBodyField: [a, b]\n",
       R"(field "RenameBodyField" must be a map, not a list)"},
      {".yaml", "RenameBodyField: {userId: 1}\n",
       R"(field "RenameBodyField.userId" must be a string, not an integer)"},
      {".toml", "Name = 'svc'\nPort = 8888.0\n",
       R"(field "Port" must be an integer, not a floating-point number)"},
      {".json", R"({"Name": "svc", "Port": "8888"})",
       R"(field "Port" must be an integer, not a string)"},
      {".json", R"({"Port": 8888, "Name": null, "UploadLog": 1})", R"(field "Name" is not set)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    std::string text(tc.text);
    // Only YAML rows get the remaining required keys. The TOML and JSON rows go in as they are, so
    // their expected error has to be reported ahead of the missing DomainUrl. In the last row a
    // null Name counts as unset, and that is reported instead of the wrong type of UploadLog.
    if (tc.extension == ".yaml") text = config_test::RequiredYaml(text);
    const auto config = ParseConfig(text, tc.extension);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().Text(), tc.message);
  }
}

// Unquoted YAML values take their type from their form (as in YAML 1.2); quoted ones are text.
TEST(ConfigTypes, YamlScalarsAreTypedByTheirForm) {
  // A leading zero does not make a number octal: 08080 is 8080, while 0o17 is 8 + 7 = 15.
  // Hexadecimal 0x1F90 is 4096 + 3840 + 144 = 8080.
  const struct {
    std::string_view port;
    int expected;
  } ports[] = {{"8080", 8080}, {"+8080", 8080}, {"08080", 8080}, {"0x1F90", 8080}, {"0o17", 15}};
  for (const auto& tc : ports) {
    const auto config = ParseYamlWith("Port: " + std::string(tc.port) + "\n");
    ASSERT_TRUE(config.has_value()) << tc.port << ": " << config.error().Text();
    EXPECT_EQ(config->Port, tc.expected) << tc.port;
  }

  // Some forms stay text without quotes: 1.2.3 is no number, and .inf and yes are kept as written.
  // The "|" block keeps its line breaks, the last one included; its lines are indented by four
  // spaces because the key itself is indented by two.
  const struct {
    std::string_view password;
    std::string_view expected;
  } texts[] = {
      {"'123456'", "123456"}, {"\"true\"", "true"}, {"1.2.3", "1.2.3"},
      {".inf", ".inf"},       {"yes", "yes"},       {"|\n    two\n    lines", "two\nlines\n"},
      {"!!str 42", "42"},     {"'null'", "null"},   {"\"\"", ""},
  };
  for (const auto& tc : texts) {
    const auto config = ParseYamlWith("RedisConf:\n  password: " + std::string(tc.password) + "\n");
    ASSERT_TRUE(config.has_value()) << tc.password << ": " << config.error().Text();
    EXPECT_EQ(config->RedisConf.password, tc.expected) << tc.password;
  }

  // The form decides the type, not the value: 1e3 is whole, yet floating-point.
  // 9223372036854775808 is 2^63, one past the signed 64-bit maximum, and still an integer that
  // fails the port range. 99999999999999999999 is past the unsigned 64-bit maximum too and is
  // taken as floating-point.
  const struct {
    std::string_view line;
    std::string_view message;
  } refused[] = {
      {"Port: 1e3\n", R"(field "Port" must be an integer, not a floating-point number)"},
      {"Port: 99999999999999999999\n",
       R"(field "Port" must be an integer, not a floating-point number)"},
      {"Port: 9223372036854775808\n",
       R"(field "Port" must be between 0 and 65535, not 9223372036854775808)"},
      {"RedisConf: {password: 123456}\n",
       R"(field "RedisConf.password" must be a string, not an integer)"},
      {"RedisConf: {password: 1.5}\n",
       R"(field "RedisConf.password" must be a string, not a floating-point number)"},
      {"RedisConf: {password: True}\n",
       R"(field "RedisConf.password" must be a string, not a boolean)"},
  };
  for (const auto& tc : refused) {
    const auto config = ParseYamlWith(tc.line);
    ASSERT_FALSE(config.has_value()) << tc.line;
    EXPECT_EQ(config.error().Text(), tc.message);
  }
}

// Only the outer key is matched in any letter case. Below it userId and USERID are two separate
// entries; folding their case would lose one of the renames.
TEST(ConfigRenameBodyField, KeysKeepTheirLetterCase) {
  const auto config =
      ParseYamlWith("renamebodyfield:\n  userId: user_id\n  USERID: USER_ID\n  OrgName: orgName\n");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  // ElementsAre checks the order as well: entries come sorted by byte value, O (0x4F), U (0x55), u
  // (0x75), not in the order of the text.
  EXPECT_THAT(config->RenameBodyField,
              ElementsAre(Pair("OrgName", "orgName"), Pair("USERID", "USER_ID"),
                          Pair("userId", "user_id")));
}

}  // namespace
}  // namespace ubff::config
