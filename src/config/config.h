// The service configuration: one file read once at start, no reload.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace ubff::config {

using Duration = std::chrono::milliseconds;

struct LogConf {
  std::string ServiceName;          // defaults to Name
  std::string Mode = "console";     // console | file | volume
  std::string Encoding = "json";    // json | plain
  std::string Level = "info";       // debug | info | error | severe
  std::string Path = "logs";        // directory of the log files in the modes file and volume
  std::string Rotation = "daily";   // file mode: daily | size
  int KeepDays = 0;                 // daily: days a file is kept; 0 keeps all
  int MaxBackups = 0;               // size: rotated files kept; 0 keeps all
  int MaxSize = 0;                  // size: megabytes a file reaches before it is rotated; 0 never
};

// The development server: health, readiness and metrics on an address of their own.
struct DevServerConf {
  bool Enabled = false;
  std::string Host = "0.0.0.0";
  int Port = 6060;
  std::string MetricsPath = "/metrics";
  std::string HealthPath = "/healthz";
  bool EnableMetrics = true;
};

struct EtcdConf {
  std::vector<std::string> Hosts;
  std::string Key;
};

struct RpcClientConf {
  EtcdConf Etcd;                        // optional
  std::vector<std::string> Endpoints;   // optional
  std::string Target;                   // optional
  std::string App;                      // optional
  std::string Token;                    // optional
  bool NonBlock = false;
  int64_t Timeout = 2000;               // per-call timeout, milliseconds
  Duration KeepaliveTime{0};            // 0: library default
};

struct RedisConf {
  std::string host = "127.0.0.1:6379";
  std::string username;
  std::string password;
  Duration timeout = std::chrono::seconds(5);
  int db = 0;
  int poolSize = 5;
  int idleConn = 2;
  bool forceCluster = false;
  int retries = 1;
  std::string masterName;
  std::string sentinelPassword;
  bool disablePingOnConnect = false;
  bool traceEnable = true;
  bool metricsEnable = true;
};

struct Config {
  // Server base configuration (top-level keys).
  std::string Name;                     // required
  std::string Host = "0.0.0.0";
  int Port = 0;                         // required
  std::string Mode = "pro";             // dev | test | rt | pre | pro
  int64_t Timeout = 3000;               // request timeout, milliseconds
  int64_t MaxBytes = 1048576;           // largest request body
  int MaxConns = 10000;                 // largest number of open connections
  int IoThreads = 0;                    // I/O threads running the requests' coroutines; 0: one per core
  Duration ShutdownTimeout = std::chrono::seconds(5);  // grace for running requests on stop
  Duration HeaderTimeout = std::chrono::seconds(10);   // a request header still incomplete then: 408
  Duration WriteTimeout = std::chrono::seconds(10);    // a client that takes no answer that long is dropped
  LogConf Log;
  DevServerConf DevServer;

  config::RedisConf RedisConf;  // qualified: the member shares the type's name
  RpcClientConf UserRpcConf;
  RpcClientConf OrganizationRpcConf;
  RpcClientConf AuditLogRpcConf;
  RpcClientConf ApplicationRpcConf;
  bool UploadLog = true;
  std::string Language = "zh-CN";
  std::string ExcelTemplatePath = "/app/etc/excel-template.yaml";
  bool enable_random_user = false;
  std::string RandomUsernamePrefix = "user_";
  int64_t AccessExpire = 1800;
  int64_t RefreshExpire = 259200;
  Duration OAuthCodeExpireIn = std::chrono::minutes(10);
  std::string DomainUrl;                // required
  std::string ManageDomainUrl;          // required
  std::vector<std::string> LoginRedirectRoutes = {"/v2/user/sso/oauth/authorize",
                                                  "/v2/user/sso/cas/authorize"};
  std::string SkipAuthRoutesWithCS = "/v2/user/user_sn_relation";
  std::vector<std::string> SkipCheckHeaderRoutes = {"/v2/user/sso", "/openapi/v2/user/sso",
                                                    "/openapi/state/v2/user/sso"};
  std::map<std::string, std::string> RenameBodyField;
  std::vector<std::string> RemoveResponseFieldIfOpenApi;
  int MaxBatchRequestNum = 50;
  int MaxListItems = 1000;              // longest list a request may hold (ids, users, ...)
  std::string AllowFileType = "image;text;application/json;application/xml";
  bool RawPwdToRpc = true;
  std::string PasswordPrivateKey;       // required when RawPwdToRpc
  std::string LoadBalancePolicy = "round_robin";
};

// Loads a configuration file; the format follows the extension (.json, .toml, .yaml, .yml).
// Keys match without regard to letter case; defaults apply to what is left out.
Result<Config> LoadConfig(const std::filesystem::path& path);

// The same from text already read, for a given extension (".yaml", ...).
Result<Config> ParseConfig(std::string_view text, std::string_view extension);

}  // namespace ubff::config
