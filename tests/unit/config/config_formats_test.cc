// The three file formats, key letter case, defaults, required keys and file reading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.h"
#include "unit/config/required_yaml.h"

namespace ubff::config {
namespace {

using config_test::RequiredYaml;
using config_test::RequiredYamlWithout;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// Many values here differ from their defaults, such as Timeout 4000 against 3000 and UploadLog
// false against true, so a key that is silently dropped fails the comparison. PasswordPrivateKey
// may be missing only because RawPwdToRpc is false. Telemetry is no known key and must be ignored.
// When a value changes, the TOML and JSON texts and ExpectFullRecord have to change with it.
constexpr std::string_view kFullYaml = R"(
Name: user-api
Host: 127.0.0.1
Port: 8888
Mode: dev
Timeout: 4000
IoThreads: 8
ShutdownTimeout: 30s
Log:
  Mode: file
  Level: debug
  Path: /var/log/ubff
UploadLog: false
Language: en
enable_random_user: true
AccessExpire: 3600
OAuthCodeExpireIn: 5m
DomainUrl: https://portal.example.test/login
ManageDomainUrl: https://console.example.test/login
LoginRedirectRoutes: [/v2/a]
SkipCheckHeaderRoutes: []
RemoveResponseFieldIfOpenApi:
  - data.secret
  - data.user.password
MaxBatchRequestNum: 100
MaxListItems: 200
RawPwdToRpc: false
LoadBalancePolicy: pick_first
RenameBodyField:
  userId: user_id
  OrgName: org_name
RedisConf:
  host: 10.0.0.1:6379,10.0.0.2:6379
  password: secret
  timeout: 1.5s
  db: 3
  poolSize: 20
  forceCluster: true
  traceEnable: false
UserRpcConf:
  Endpoints:
    - 127.0.0.1:9001
    - 127.0.0.1:9002
  NonBlock: true
  Timeout: 5000
  KeepaliveTime: 20s
OrganizationRpcConf:
  Etcd:
    Hosts: [etcd1:2379, etcd2:2379]
    Key: org.rpc
AuditLogRpcConf:
  Target: dns:///audit:9000
Telemetry:
  Name: ignored
  Sampler: 1.0
)";

// The plain keys stand before the first table header because TOML assigns every key after a header
// to that table. Started holds a date-time, a type JSON does not have; under an ignored key it
// must not make the file fail.
constexpr std::string_view kFullToml = R"(
Name = "user-api"
Host = "127.0.0.1"
Port = 8888
Mode = "dev"
Timeout = 4000
IoThreads = 8
ShutdownTimeout = "30s"
UploadLog = false
Language = "en"
enable_random_user = true
AccessExpire = 3600
OAuthCodeExpireIn = "5m"
DomainUrl = "https://portal.example.test/login"
ManageDomainUrl = "https://console.example.test/login"
LoginRedirectRoutes = ["/v2/a"]
SkipCheckHeaderRoutes = []
RemoveResponseFieldIfOpenApi = ["data.secret", "data.user.password"]
MaxBatchRequestNum = 100
MaxListItems = 200
RawPwdToRpc = false
LoadBalancePolicy = "pick_first"

[Log]
Mode = "file"
Level = "debug"
Path = "/var/log/ubff"

[RenameBodyField]
userId = "user_id"
OrgName = "org_name"

[RedisConf]
host = "10.0.0.1:6379,10.0.0.2:6379"
password = "secret"
timeout = "1.5s"
db = 3
poolSize = 20
forceCluster = true
traceEnable = false

[UserRpcConf]
Endpoints = ["127.0.0.1:9001", "127.0.0.1:9002"]
NonBlock = true
Timeout = 5000
KeepaliveTime = "20s"

[OrganizationRpcConf.Etcd]
Hosts = ["etcd1:2379", "etcd2:2379"]
Key = "org.rpc"

[AuditLogRpcConf]
Target = "dns:///audit:9000"

[Telemetry]
Name = "ignored"
Sampler = 1.0
Started = 2024-01-02T03:04:05Z
)";

// The same settings as JSON, with durations as strings and counts as numbers, as in the other two
// texts.
constexpr std::string_view kFullJson = R"({
  "Name": "user-api",
  "Host": "127.0.0.1",
  "Port": 8888,
  "Mode": "dev",
  "Timeout": 4000,
  "IoThreads": 8,
  "ShutdownTimeout": "30s",
  "Log": {"Mode": "file", "Level": "debug", "Path": "/var/log/ubff"},
  "UploadLog": false,
  "Language": "en",
  "enable_random_user": true,
  "AccessExpire": 3600,
  "OAuthCodeExpireIn": "5m",
  "DomainUrl": "https://portal.example.test/login",
  "ManageDomainUrl": "https://console.example.test/login",
  "LoginRedirectRoutes": ["/v2/a"],
  "SkipCheckHeaderRoutes": [],
  "RemoveResponseFieldIfOpenApi": ["data.secret", "data.user.password"],
  "MaxBatchRequestNum": 100,
  "MaxListItems": 200,
  "RawPwdToRpc": false,
  "LoadBalancePolicy": "pick_first",
  "RenameBodyField": {"userId": "user_id", "OrgName": "org_name"},
  "RedisConf": {
    "host": "10.0.0.1:6379,10.0.0.2:6379", "password": "secret", "timeout": "1.5s", "db": 3,
    "poolSize": 20, "forceCluster": true, "traceEnable": false
  },
  "UserRpcConf": {
    "Endpoints": ["127.0.0.1:9001", "127.0.0.1:9002"], "NonBlock": true, "Timeout": 5000,
    "KeepaliveTime": "20s"
  },
  "OrganizationRpcConf": {"Etcd": {"Hosts": ["etcd1:2379", "etcd2:2379"], "Key": "org.rpc"}},
  "AuditLogRpcConf": {"Target": "dns:///audit:9000"},
  "Telemetry": {"Name": "ignored", "Sampler": 1.0}
})";

// What each of the three full files above says; what they leave out keeps its default.
void ExpectFullRecord(const Config& c) {
  EXPECT_EQ(c.Name, "user-api");
  EXPECT_EQ(c.Host, "127.0.0.1");
  EXPECT_EQ(c.Port, 8888);
  EXPECT_EQ(c.Mode, "dev");
  EXPECT_EQ(c.Timeout, 4000);
  // None of the three texts gives MaxBytes, so this is the default; the same goes for
  // Log.Encoding, RefreshExpire and the other values below that the texts leave out.
  EXPECT_EQ(c.MaxBytes, 1048576);
  EXPECT_EQ(c.IoThreads, 8);
  // Durations are compared in milliseconds: "30s" is 30 * 1000, and "5m" further down is 5 * 60 *
  // 1000 = 300000.
  EXPECT_EQ(c.ShutdownTimeout, milliseconds(30'000));
  // No text sets Log.ServiceName; it is taken from Name.
  EXPECT_EQ(c.Log.ServiceName, "user-api");
  EXPECT_EQ(c.Log.Mode, "file");
  EXPECT_EQ(c.Log.Encoding, "json");
  EXPECT_EQ(c.Log.Level, "debug");
  EXPECT_EQ(c.Log.Path, "/var/log/ubff");
  EXPECT_FALSE(c.UploadLog);
  EXPECT_EQ(c.Language, "en");
  EXPECT_TRUE(c.enable_random_user);
  EXPECT_EQ(c.AccessExpire, 3600);
  EXPECT_EQ(c.RefreshExpire, 259200);
  EXPECT_EQ(c.OAuthCodeExpireIn, milliseconds(300'000));
  EXPECT_EQ(c.DomainUrl, "https://portal.example.test/login");
  EXPECT_EQ(c.ManageDomainUrl, "https://console.example.test/login");
  EXPECT_THAT(c.LoginRedirectRoutes, ElementsAre("/v2/a"));
  // A list written as empty replaces the default list of three routes. Only leaving the key out
  // keeps the default.
  EXPECT_THAT(c.SkipCheckHeaderRoutes, IsEmpty());
  EXPECT_THAT(c.RemoveResponseFieldIfOpenApi, ElementsAre("data.secret", "data.user.password"));
  EXPECT_EQ(c.MaxBatchRequestNum, 100);
  EXPECT_EQ(c.MaxListItems, 200);
  EXPECT_FALSE(c.RawPwdToRpc);
  EXPECT_EQ(c.PasswordPrivateKey, "");
  EXPECT_EQ(c.LoadBalancePolicy, "pick_first");
  // The map is ordered by byte value, so "OrgName" comes before "userId". Its keys are data and
  // keep their letter case, unlike the configuration's own keys.
  EXPECT_THAT(c.RenameBodyField,
              ElementsAre(Pair("OrgName", "org_name"), Pair("userId", "user_id")));

  EXPECT_EQ(c.RedisConf.host, "10.0.0.1:6379,10.0.0.2:6379");
  EXPECT_EQ(c.RedisConf.password, "secret");
  // A fraction of a second is kept: 1.5 * 1000 = 1500 ms.
  EXPECT_EQ(c.RedisConf.timeout, milliseconds(1500));
  EXPECT_EQ(c.RedisConf.db, 3);
  EXPECT_EQ(c.RedisConf.poolSize, 20);
  // A block that is given only in part keeps the defaults of its other keys; here idleConn and
  // metricsEnable are left out.
  EXPECT_EQ(c.RedisConf.idleConn, 2);
  EXPECT_TRUE(c.RedisConf.forceCluster);
  EXPECT_FALSE(c.RedisConf.traceEnable);
  EXPECT_TRUE(c.RedisConf.metricsEnable);

  // The three RPC blocks each use another way to name the server: fixed endpoints, Etcd, and a
  // target string. What a block does not use stays empty.
  EXPECT_THAT(c.UserRpcConf.Endpoints, ElementsAre("127.0.0.1:9001", "127.0.0.1:9002"));
  EXPECT_TRUE(c.UserRpcConf.NonBlock);
  EXPECT_EQ(c.UserRpcConf.Timeout, 5000);
  EXPECT_EQ(c.UserRpcConf.KeepaliveTime, milliseconds(20'000));
  EXPECT_THAT(c.UserRpcConf.Etcd.Hosts, IsEmpty());

  EXPECT_THAT(c.OrganizationRpcConf.Etcd.Hosts, ElementsAre("etcd1:2379", "etcd2:2379"));
  EXPECT_EQ(c.OrganizationRpcConf.Etcd.Key, "org.rpc");
  EXPECT_THAT(c.OrganizationRpcConf.Endpoints, IsEmpty());
  EXPECT_FALSE(c.OrganizationRpcConf.NonBlock);
  // The block is given without a Timeout and gets 2000, the same as ApplicationRpcConf, which is
  // missing altogether.
  EXPECT_EQ(c.OrganizationRpcConf.Timeout, 2000);

  EXPECT_EQ(c.AuditLogRpcConf.Target, "dns:///audit:9000");
  EXPECT_EQ(c.ApplicationRpcConf.Target, "");
  EXPECT_EQ(c.ApplicationRpcConf.Timeout, 2000);
}

// The extension alone selects the parser. It is matched without regard to letter case, hence
// ".YAML", and ".yml" is another name for YAML.
TEST(ConfigFormats, EachFormatGivesTheSameRecord) {
  const struct {
    std::string_view extension;
    std::string_view text;
  } cases[] = {
      {".yaml", kFullYaml}, {".yml", kFullYaml},  {".toml", kFullToml},
      {".json", kFullJson}, {".YAML", kFullYaml},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.extension);
    const auto config = ParseConfig(tc.text, tc.extension);
    // The text after << is evaluated only when the assertion fails, so error() is never called on
    // a result that holds a value.
    ASSERT_TRUE(config.has_value()) << config.error().Text();
    ExpectFullRecord(*config);
  }
}

TEST(ConfigFormats, UnknownExtensionIsRefused) {
  for (const std::string_view ext : {".ini", ".conf", ""}) {
    // The text is valid YAML, so the refusal comes from the extension and not from the content. An
    // empty extension is refused as well, and the message then ends after the colon and space.
    const auto config = ParseConfig("Name: x", ext);
    ASSERT_FALSE(config.has_value()) << ext;
    EXPECT_EQ(config.error().Text(), "unrecognized file type: " + std::string(ext));
  }
}

TEST(ConfigFormats, SyntaxErrorsNameTheirPlace) {
  const struct {
    std::string_view extension;
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {".json", "{\n  \"Name\": \"x\",\n  \"Port\": 88 88\n}", "invalid JSON at line 3, column 14"},
      {".json", "", "invalid JSON at line 1, column 1"},
      {".toml", "Name = \"x\"\nPort = = 1\n", "invalid TOML at line 2"},
      {".yaml", "Name: x\nRedisConf: [a, b\n", "invalid YAML at line"},
      {".yaml", "Name: a\nName: b\n", "invalid YAML at line 2, column 1: duplicate key \"Name\""},
      {".yaml", "? [a, b]\n: c\n",
       "invalid YAML at line 1, column 3: a map key must be a plain value"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    const auto config = ParseConfig(tc.text, tc.extension);
    ASSERT_FALSE(config.has_value());
    // Only a part of the message is compared, because some cases give just its beginning and leave
    // the rest of the wording open.
    EXPECT_THAT(config.error().Text(), HasSubstr(tc.message));
  }
}

TEST(ConfigFormats, TheTopLevelMustBeAMap) {
  // An empty YAML document is null and not an empty map, so it gets this message instead of one
  // about a required key. The first element spells out std::pair because the braced ones after it
  // cannot supply a type for the loop's list.
  for (const auto& [text, ext] :
       {std::pair{"- a\n- b\n", ".yaml"}, {"[1]", ".json"}, {"", ".yaml"}}) {
    const auto config = ParseConfig(text, ext);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_THAT(config.error().Text(), HasSubstr("the configuration must be a map of keys"));
  }
}

TEST(ConfigKeys, LetterCaseDoesNotMatterAtAnyLevel) {
  // Every case carries the same values, so one set of checks serves all four. Keys are varied at
  // the top level, inside a block and two levels down, including the parts of a TOML table header.
  const struct {
    std::string_view extension;
    std::string_view text;
  } cases[] = {
      {".yaml",
       "name: svc\nport: 8080\ndomainurl: https://u\nmanagedomainurl: https://m\n"
       "passwordprivatekey: a2V5\nredisconf: {poolsize: 9}\n"
       "userrpcconf: {etcd: {hosts: [e:2379], key: user.rpc}}\n"},
      {".yaml",
       "NAME: svc\nPORT: 8080\nDOMAINURL: https://u\nMANAGEDOMAINURL: https://m\n"
       "PASSWORDPRIVATEKEY: a2V5\nREDISCONF: {POOLSIZE: 9}\n"
       "USERRPCCONF: {ETCD: {HOSTS: [e:2379], KEY: user.rpc}}\n"},
      {".toml",
       "nAmE = 'svc'\npOrT = 8080\ndomainUrl = 'https://u'\nmanageDomainURL = 'https://m'\n"
       "passwordPrivateKey = 'a2V5'\n[redisconf]\nPoolSize = 9\n"
       "[UserRPCConf.ETCD]\nHosts = ['e:2379']\nkey = 'user.rpc'\n"},
      {".json",
       R"({"name":"svc","PORT":8080,"domainURL":"https://u","ManageDomainUrl":"https://m",)"
       R"("PasswordPrivateKey":"a2V5","RedisConf":{"POOLSIZE":9},)"
       R"("userRpcConf":{"Etcd":{"hosts":["e:2379"],"KEY":"user.rpc"}}})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    const auto config = ParseConfig(tc.text, tc.extension);
    ASSERT_TRUE(config.has_value()) << config.error().Text();
    EXPECT_EQ(config->Name, "svc");
    EXPECT_EQ(config->Port, 8080);
    EXPECT_EQ(config->DomainUrl, "https://u");
    EXPECT_EQ(config->ManageDomainUrl, "https://m");
    EXPECT_EQ(config->PasswordPrivateKey, "a2V5");
    EXPECT_EQ(config->RedisConf.poolSize, 9);
    EXPECT_THAT(config->UserRpcConf.Etcd.Hosts, ElementsAre("e:2379"));
    EXPECT_EQ(config->UserRpcConf.Etcd.Key, "user.rpc");
  }
}

TEST(ConfigKeys, AKeyGivenTwiceInDifferentCaseIsRefused) {
  // YAML itself sees db and DB as different keys, so the parser lets them through and the conflict
  // appears only when keys are matched without regard to case. Taking either value would hide a
  // mistake in the file. The message uses the field's own path first and then both spellings as
  // written.
  const auto config = ParseConfig(RequiredYaml("RedisConf: {db: 1, DB: 2}\n"), ".yaml");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().Text(),
            R"(field "RedisConf.db" is given more than once (as "db" and "DB"))");
}

TEST(ConfigKeys, UnknownKeysAreIgnored) {
  // Unknown keys are accepted both as whole blocks at the top level and inside a known block, as
  // with Type in RedisConf.
  const auto config = ParseConfig(RequiredYaml("Telemetry: {Endpoint: http://t, Sampler: 0.5}\n"
                                               "DevServer: {Enabled: true}\n"
                                               "RedisConf: {Type: node}\n"),
                                  ".yaml");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
}

TEST(ConfigDefaults, WhatIsLeftOutTakesItsDefault) {
  // Only the required keys are given, so each value checked below is a default, except the service
  // name, which follows Name.
  const auto config = ParseConfig(RequiredYaml(), ".yaml");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  const Config& c = *config;
  EXPECT_EQ(c.Host, "0.0.0.0");
  EXPECT_EQ(c.Mode, "pro");
  EXPECT_EQ(c.Timeout, 3000);
  EXPECT_EQ(c.MaxBytes, 1048576);
  EXPECT_EQ(c.MaxConns, 10000);
  EXPECT_EQ(c.Log.ServiceName, "svc");
  EXPECT_EQ(c.Log.Mode, "console");
  EXPECT_EQ(c.Log.Level, "info");
  EXPECT_EQ(c.RedisConf.host, "127.0.0.1:6379");
  // Durations again in milliseconds: 5 seconds here, and 10 * 60 * 1000 = 600000 for
  // OAuthCodeExpireIn.
  EXPECT_EQ(c.RedisConf.timeout, milliseconds(5000));
  EXPECT_EQ(c.RedisConf.poolSize, 5);
  EXPECT_EQ(c.RedisConf.idleConn, 2);
  EXPECT_EQ(c.RedisConf.retries, 1);
  EXPECT_TRUE(c.RedisConf.traceEnable);
  EXPECT_TRUE(c.RedisConf.metricsEnable);
  EXPECT_EQ(c.UserRpcConf.Timeout, 2000);
  EXPECT_EQ(c.ApplicationRpcConf.Timeout, 2000);
  EXPECT_TRUE(c.UploadLog);
  EXPECT_EQ(c.Language, "zh-CN");
  EXPECT_EQ(c.ExcelTemplatePath, "/app/etc/excel-template.yaml");
  EXPECT_FALSE(c.enable_random_user);
  EXPECT_EQ(c.RandomUsernamePrefix, "user_");
  EXPECT_EQ(c.AccessExpire, 1800);
  EXPECT_EQ(c.RefreshExpire, 259200);
  EXPECT_EQ(c.OAuthCodeExpireIn, milliseconds(600'000));
  // The order of the entries is checked too, since ElementsAre compares position by position.
  EXPECT_THAT(c.LoginRedirectRoutes,
              ElementsAre("/v2/user/sso/oauth/authorize", "/v2/user/sso/cas/authorize"));
  EXPECT_EQ(c.SkipAuthRoutesWithCS, "/v2/user/user_sn_relation");
  EXPECT_THAT(c.SkipCheckHeaderRoutes,
              ElementsAre("/v2/user/sso", "/openapi/v2/user/sso", "/openapi/state/v2/user/sso"));
  EXPECT_THAT(c.RenameBodyField, IsEmpty());
  EXPECT_EQ(c.MaxBatchRequestNum, 50);
  EXPECT_EQ(c.MaxListItems, 1000);
  EXPECT_EQ(c.AllowFileType, "image;text;application/json;application/xml");
  EXPECT_TRUE(c.RawPwdToRpc);
  EXPECT_EQ(c.LoadBalancePolicy, "round_robin");
}

TEST(ConfigDefaults, NullMeansLeftOut) {
  // Null is written in three ways: nothing after a block key, a tilde, and nothing after a key
  // inside braces. None of them may be read as an empty text or as a value of the wrong type.
  const auto config =
      ParseConfig(RequiredYaml("RedisConf:\nLanguage: ~\nUserRpcConf: {Etcd: }\n"), ".yaml");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  EXPECT_EQ(config->RedisConf.host, "127.0.0.1:6379");
  EXPECT_EQ(config->Language, "zh-CN");
}

TEST(ConfigRequired, EachRequiredKeyMustBeSet) {
  // Five keys with three ways of being unset make fifteen cases, and all give the same message.
  for (const std::string_view key :
       {"Name", "Port", "DomainUrl", "ManageDomainUrl", "PasswordPrivateKey"}) {
    const std::string expected = "field \"" + std::string(key) + "\" is not set";
    // The empty string stands for leaving the key out entirely; the other two write the key with a
    // null value.
    for (const std::string& line :
         {std::string(), std::string(key) + ":\n", std::string(key) + ": ~\n"}) {
      SCOPED_TRACE(line.empty() ? "left out " + std::string(key) : line);
      // A given line has to take the place of the valid one, since a YAML key that appears twice
      // is a syntax error and would give a different message.
      const auto config =
          ParseConfig(line.empty() ? RequiredYamlWithout(key) : RequiredYaml(line), ".yaml");
      ASSERT_FALSE(config.has_value());
      EXPECT_EQ(config.error().Text(), expected);
    }
  }
}

TEST(ConfigRequired, AnEmptyRequiredTextIsNotSet) {
  // Port is missing from this list because it is a number and has no empty text.
  for (const std::string_view key :
       {"Name", "DomainUrl", "ManageDomainUrl", "PasswordPrivateKey"}) {
    const auto config = ParseConfig(RequiredYaml(std::string(key) + ": \"\"\n"), ".yaml");
    ASSERT_FALSE(config.has_value()) << key;
    EXPECT_EQ(config.error().Text(), "field \"" + std::string(key) + "\" is not set");
  }
}

TEST(ConfigRequired, PrivateKeyIsOptionalWithoutPasswordDecryption) {
  // RawPwdToRpc is true by default, so it has to be switched off here; with the default the same
  // text is refused for its missing key.
  const auto config =
      ParseConfig(RequiredYamlWithout("PasswordPrivateKey") + "RawPwdToRpc: false\n", ".yaml");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  EXPECT_FALSE(config->RawPwdToRpc);
  EXPECT_EQ(config->PasswordPrivateKey, "");
}

TEST(ConfigRequired, PortZeroIsSet) {
  // Whether a number is set depends on its presence and not on its value, so 0 must not be taken
  // for a missing port.
  const auto config = ParseConfig(RequiredYaml("Port: 0\n"), ".yaml");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  EXPECT_EQ(config->Port, 0);
}

// Gives each test a real directory to load files from and removes it with its contents afterwards.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ =
        std::filesystem::temp_directory_path() / ("ubff-config-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ConfigFile, LoadsByExtension) {
  const auto path = dir_ / "user-api.json";
  // The temporary stream is closed at the end of this statement, so LoadConfig finds the complete
  // text.
  std::ofstream(path) << kFullJson;
  // No format is passed: it comes from the path's .json extension, and the record must equal the
  // one parsed from memory.
  const auto config = LoadConfig(path);
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  ExpectFullRecord(*config);
}

TEST_F(ConfigFile, AnUnreadableFileFails) {
  const auto missing = LoadConfig(dir_ / "absent.yaml");
  ASSERT_FALSE(missing.has_value());
  // The second half is the system's own text for the error, so the cause of the failure has to
  // survive until the message is built.
  EXPECT_EQ(missing.error().Text(), "cannot read the file: No such file or directory");

  // The directory has a valid extension, so the failure must come from reading. On Linux a
  // directory can be opened for reading and only the read itself fails, so checking the open alone
  // would miss this case.
  std::filesystem::create_directory(dir_ / "folder.yaml");
  const auto folder = LoadConfig(dir_ / "folder.yaml");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().Text(), "cannot read the file: Is a directory");
}

}  // namespace
}  // namespace ubff::config
