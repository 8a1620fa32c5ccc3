/*
 * Turns configuration text into a Config record. Loading reads the whole file, parsing picks the
 * format by extension and builds a tree, and one reader per section copies the tree's values over
 * the record's defaults. The section readers share a single error slot and run straight through
 * without checks; the slot is looked at once at the end, so a partly read record is not returned.
 */
#include "config/config.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/section.h"
#include "config/tree.h"

namespace ubff::config {
namespace {

// Where options are listed, the value must match one of them in exact letter case: the key may be
// written "encoding", but the value "JSON" is refused.
void ReadLog(const ConfigSection& s, LogConf& c) {
  s.Get("ServiceName", c.ServiceName);
  s.Get("Mode", c.Mode, {"console", "file", "volume"});
  s.Get("Encoding", c.Encoding, {"json", "plain"});
  s.Get("Level", c.Level, {"debug", "info", "error", "severe"});
  s.Get("Path", c.Path);
  s.Get("Rotation", c.Rotation, {"daily", "size"});
  // The bounds of the log's file sinks: a day's file count, and the rotated files kept.
  s.Get("KeepDays", c.KeepDays, 0, 65535);
  s.Get("MaxBackups", c.MaxBackups, 0, 200000);
  // The upper bound, 1 << 20 megabytes, is 2^40 bytes, so a size converted to bytes needs a 64-bit
  // type.
  s.Get("MaxSize", c.MaxSize, 0, 1 << 20);
}

void ReadDevServer(const ConfigSection& s, DevServerConf& c) {
  s.Get("Enabled", c.Enabled);
  s.Get("Host", c.Host);
  s.Get("Port", c.Port, 0, 65535);
  s.Get("MetricsPath", c.MetricsPath);
  s.Get("HealthPath", c.HealthPath);
  s.Get("EnableMetrics", c.EnableMetrics);
}

// timeout is a duration and needs a unit: "5s" is accepted, a bare 5 is refused.
void ReadRedis(const ConfigSection& s, RedisConf& c) {
  s.Get("host", c.host);
  s.Get("username", c.username);
  s.Get("password", c.password);
  s.Get("timeout", c.timeout);
  s.Get("db", c.db);
  s.Get("poolSize", c.poolSize);
  s.Get("idleConn", c.idleConn);
  s.Get("forceCluster", c.forceCluster);
  s.Get("retries", c.retries);
  s.Get("masterName", c.masterName);
  s.Get("sentinelPassword", c.sentinelPassword);
  s.Get("disablePingOnConnect", c.disablePingOnConnect);
  s.Get("traceEnable", c.traceEnable);
  s.Get("metricsEnable", c.metricsEnable);
}

// Two time formats meet here: Timeout is a plain integer of milliseconds (2000), KeepaliveTime a
// duration with a unit ("2s"). Writing either in the other's form is an error.
void ReadRpcClient(const ConfigSection& s, RpcClientConf& c) {
  const ConfigSection etcd = s.Section("Etcd");
  etcd.Get("Hosts", c.Etcd.Hosts);
  etcd.Get("Key", c.Etcd.Key);
  s.Get("Endpoints", c.Endpoints);
  s.Get("Target", c.Target);
  s.Get("App", c.App);
  s.Get("Token", c.Token);
  s.Get("NonBlock", c.NonBlock);
  s.Get("Timeout", c.Timeout);
  s.Get("KeepaliveTime", c.KeepaliveTime);
}

void ReadConfig(const ConfigSection& s, Config& c) {
  s.Required("Name", c.Name);
  s.Get("Host", c.Host);
  // Required asks for the key to be present; an explicit 0 is within the range and passes.
  s.Required("Port", c.Port, 0, 65535);
  s.Get("Mode", c.Mode, {"dev", "test", "rt", "pre", "pro"});
  s.Get("Timeout", c.Timeout);
  s.Get("MaxBytes", c.MaxBytes);
  s.Get("MaxConns", c.MaxConns);
  s.Get("IoThreads", c.IoThreads, 0);
  s.Get("ShutdownTimeout", c.ShutdownTimeout);
  s.Get("HeaderTimeout", c.HeaderTimeout);
  s.Get("WriteTimeout", c.WriteTimeout);
  ReadLog(s.Section("Log"), c.Log);
  // Needs Name to be read already. An explicitly empty ServiceName falls back to Name as well.
  if (c.Log.ServiceName.empty()) c.Log.ServiceName = c.Name;
  ReadDevServer(s.Section("DevServer"), c.DevServer);

  ReadRedis(s.Section("RedisConf"), c.RedisConf);
  ReadRpcClient(s.Section("UserRpcConf"), c.UserRpcConf);
  ReadRpcClient(s.Section("OrganizationRpcConf"), c.OrganizationRpcConf);
  ReadRpcClient(s.Section("AuditLogRpcConf"), c.AuditLogRpcConf);
  ReadRpcClient(s.Section("ApplicationRpcConf"), c.ApplicationRpcConf);
  s.Get("UploadLog", c.UploadLog);
  s.Get("Language", c.Language);
  s.Get("ExcelTemplatePath", c.ExcelTemplatePath);
  s.Get("enable_random_user", c.enable_random_user);
  s.Get("RandomUsernamePrefix", c.RandomUsernamePrefix);
  s.Get("AccessExpire", c.AccessExpire);
  s.Get("RefreshExpire", c.RefreshExpire);
  s.Get("OAuthCodeExpireIn", c.OAuthCodeExpireIn);
  s.Required("DomainUrl", c.DomainUrl);
  s.Required("ManageDomainUrl", c.ManageDomainUrl);
  s.Get("LoginRedirectRoutes", c.LoginRedirectRoutes);
  s.Get("SkipAuthRoutesWithCS", c.SkipAuthRoutesWithCS);
  s.Get("SkipCheckHeaderRoutes", c.SkipCheckHeaderRoutes);
  s.Get("RenameBodyField", c.RenameBodyField);
  s.Get("RemoveResponseFieldIfOpenApi", c.RemoveResponseFieldIfOpenApi);
  s.Get("MaxBatchRequestNum", c.MaxBatchRequestNum);
  s.Get("MaxListItems", c.MaxListItems, 1);
  s.Get("AllowFileType", c.AllowFileType);
  s.Get("RawPwdToRpc", c.RawPwdToRpc);
  // RawPwdToRpc must be read first. It defaults to true, so a file that leaves it out still has to
  // give PasswordPrivateKey.
  if (c.RawPwdToRpc) {
    s.Required("PasswordPrivateKey", c.PasswordPrivateKey);
  } else {
    s.Get("PasswordPrivateKey", c.PasswordPrivateKey);
  }
  s.Get("LoadBalancePolicy", c.LoadBalancePolicy);
}

}  // namespace

Result<Config> ParseConfig(std::string_view text, std::string_view extension) {
  auto tree = ParseTree(text, extension);
  if (!tree) return Fail(std::move(tree.error()));
  ReadError error;
  Config config;
  // The section points into the tree and at the error slot, so both must outlive this call. The
  // values are copied into config, which does not depend on the tree afterwards.
  ReadConfig(ConfigSection(*tree, error), config);
  if (error) return Fail(std::move(*error));
  return config;
}

// The message is built from errno before the file handle closes on return, so fclose cannot change
// the reported reason.
Result<Config> LoadConfig(const std::filesystem::path& path) {
  const auto fail = [] {
    return Fail(Error::Plain(fmt::format("cannot read the file: {}", std::strerror(errno))));
  };
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) return fail();
  std::string text;
  char buffer[8192];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
  // fread returns 0 both at the end and on an error; without this check a file cut short by a read
  // error would be parsed as if complete.
  if (std::ferror(file.get())) return fail();
  // The extension keeps its dot: "app.yaml" gives ".yaml".
  return ParseConfig(text, path.extension().string());
}

}  // namespace ubff::config
