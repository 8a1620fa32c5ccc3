// The local stack a newcomer starts, for the end-to-end walks: the built user-api and devbackend
// programs with the sample seed and a real Redis.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/http_client.h"
#include "support/process.h"
#include "support/redis_server.h"
#include "support/transport_key.h"

namespace ubff::e2e {

namespace fs = std::filesystem;
using testsupport::HttpClient;
using testsupport::Process;
using Headers = std::vector<std::pair<std::string, std::string>>;

inline boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

class LocalStack : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ubff-walk-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "data");
    redis_ = RedisHosts();
    backend_port_ = testsupport::FreePort();
    std::ofstream(dir_ / "devbackend.yaml") << "Listen: 127.0.0.1:" << backend_port_ << "\nRedis: \"" << redis_
                                            << "\"\nDataDir: " << (dir_ / "data").string() << "\nSeed: " SOURCE_DIR
                                               "/etc/devbackend-seed.yaml\nPasswordHashRounds: 1\n";
    backend_ = std::make_unique<Process>(DEVBACKEND_BIN, std::vector<std::string>{"-f", (dir_ / "devbackend.yaml").string()});
    ASSERT_TRUE(testsupport::WaitForPort(backend_port_)) << backend_->err();
    api_port_ = testsupport::FreePort();  // picked as it is used: a port picked early can be taken meanwhile
    api_ = StartApi("user-api", api_port_);
    ASSERT_FALSE(HasFailure());
  }

  // A copy of user-api on `port`, configured as the sample configuration says, started and ready.
  std::unique_ptr<Process> StartApi(const std::string& name, int port) {
    const auto config = dir_ / (name + ".yaml");
    std::ofstream cfg(config);
    cfg << "Name: user-api\nHost: 127.0.0.1\nPort: " << port << "\nMode: dev\nDomainUrl: http://127.0.0.1:8080/user\n"
        << "ManageDomainUrl: http://127.0.0.1:8080/admin\nPasswordPrivateKey: \"" << key_.PrivateBase64() << "\"\n"
        << "RedisConf:\n  host: \"" << redis_ << "\"\n"
        // As the sample configuration: its import templates, and workbooks among the uploads.
        << "ExcelTemplatePath: " SOURCE_DIR "/etc/excel-template.yaml\n"
        << "AllowFileType: \"image;text;application/json;application/xml;"
           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet\"\n";
    for (auto service : {"UserRpcConf", "OrganizationRpcConf", "AuditLogRpcConf", "ApplicationRpcConf"})
      cfg << service << ":\n  Endpoints: [127.0.0.1:" << backend_port_ << "]\n";
    cfg.close();
    auto api = std::make_unique<Process>(USER_API_BIN, std::vector<std::string>{"-f", config.string()}, dir_.string());
    EXPECT_TRUE(api->WaitForOutput("Starting user bff server")) << api->err();
    return api;
  }

  // The Redis both programs use ("host:port" items): the shared server unless a walk says otherwise.
  virtual std::string RedisHosts() {
    auto& redis = testsupport::RedisServer::Shared();
    redis.Start();
    redis.Flush();
    return redis.address();
  }

  void TearDown() override {
    if (api_) {
      EXPECT_EQ(api_->Stop(SIGTERM), 0);
    }
    if (backend_) backend_->Stop(SIGTERM);
    fs::remove_all(dir_);
  }

  std::optional<testsupport::HttpAnswer> Login(HttpClient& c, const std::string& user, const std::string& password) {
    boost::json::object body{{"username", user}, {"password", key_.Encrypt(password)}};
    return c.Request("POST", "/v2/user/login",
                     {{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"Content-Type", "application/json"}, {"Accept-Language", "en"}},
                     boost::json::serialize(body));
  }

  // A JSON request as the user portal sends it; the answer's envelope.
  boost::json::value Send(HttpClient& c, const std::string& method, const std::string& path, const boost::json::value& body,
                          Headers extra = {}) {
    extra.emplace_back("X-Wuvo-Req-From", "BS-UserPlatform");
    extra.emplace_back("Content-Type", "application/json");
    extra.emplace_back("Accept-Language", "en");
    auto a = c.Request(method, path, extra, boost::json::serialize(body));
    if (!a) return nullptr;
    return Json(a->body);
  }

  fs::path dir_;
  std::string redis_;
  int backend_port_ = 0, api_port_ = 0;
  testsupport::TransportKey key_;
  std::unique_ptr<Process> backend_, api_;
};

}  // namespace ubff::e2e
