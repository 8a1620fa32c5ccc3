// Three copies of the service behind one nginx upstream over a Redis cluster, as an operator
// scales out: the lockout is shared state, a token works on every copy, and a copy killed under
// load costs clients nothing nginx can carry to the other copies.
#include "e2e/local_stack.h"
#include "redis/slots.h"
#include "support/eventually.h"
#include "support/redis_cluster.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace ubff {
namespace {

using e2e::Json;
using testsupport::HttpClient;
using testsupport::Process;

constexpr int kCopies = 3;

class ScaleOutWalk : public e2e::LocalStack {
 protected:
  static testsupport::RedisCluster& Cluster() {
    static testsupport::RedisCluster cluster;
    return cluster;
  }
  std::string RedisHosts() override {
    Cluster().Flush();
    return Cluster().hosts();
  }

  void SetUp() override {
    LocalStack::SetUp();
    if (HasFailure()) return;
    ports_.push_back(api_port_);
    for (int i = 2; i <= kCopies; ++i) {
      ports_.push_back(testsupport::FreePort());
      copies_.push_back(StartApi("user-api-" + std::to_string(i), ports_.back()));
    }
    gateway_port_ = testsupport::FreePort();
    std::ofstream conf(dir_ / "nginx.conf");
    conf << "worker_processes 1;\npid " << (dir_ / "nginx.pid").string() << ";\nerror_log "
         << (dir_ / "nginx-error.log").string() << " warn;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
         << "  client_body_temp_path " << (dir_ / "nginx-body").string() << ";\n  proxy_temp_path "
         << (dir_ / "nginx-proxy").string() << ";\n  upstream user_api {\n";
    for (const int port : ports_) conf << "    server 127.0.0.1:" << port << " max_fails=1 fail_timeout=2s;\n";
    conf << "    keepalive 16;\n  }\n  server {\n    listen 127.0.0.1:" << gateway_port_ << ";\n    location / {\n"
         << "      proxy_pass http://user_api;\n      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n"
         << "      proxy_set_header X-Forwarded-For $remote_addr;\n      proxy_next_upstream error timeout;\n"
         // Which copy answered, for the test to see the load spread.
         << "      add_header X-Upstream $upstream_addr always;\n    }\n  }\n}\n";
    conf.close();
    nginx_ = std::make_unique<Process>(
        "/usr/sbin/nginx", std::vector<std::string>{"-p", dir_.string(), "-e", (dir_ / "nginx-error.log").string(), "-c",
                                                    (dir_ / "nginx.conf").string(), "-g", "daemon off;"});
    ASSERT_TRUE(testsupport::WaitForPort(gateway_port_)) << nginx_->err();
  }

  void TearDown() override {
    if (nginx_) nginx_->Stop(SIGTERM);
    for (auto& copy : copies_) {
      if (copy) {
        EXPECT_EQ(copy->Stop(SIGTERM), 0);
      }
    }
    LocalStack::TearDown();
  }

  std::string Token(int port) {
    HttpClient c(static_cast<uint16_t>(port));
    auto a = Login(c, "alice", "Passw0rd!");
    if (!a) return {};
    auto login = Json(a->body);
    return login.at("code") == 200 ? std::string(login.at("data").at("token").at("access_token").as_string()) : "";
  }

  std::vector<int> ports_;  // every copy's own port, the first one LocalStack's
  std::vector<std::unique_ptr<Process>> copies_;
  int gateway_port_ = 0;
  std::unique_ptr<Process> nginx_;
};

TEST_F(ScaleOutWalk, ParallelWrongPasswordsOverEveryCopyLockTheAccountOnceAtTheLimit) {
  constexpr int kLogins = 50;
  constexpr int kLimit = 5;  // the seed's failure limit
  std::mutex mu;
  std::map<std::string, int> messages;
  std::set<std::string> copies;
  std::vector<std::thread> clients;
  for (int i = 0; i < kLogins; ++i) {
    clients.emplace_back([&] {
      HttpClient c(static_cast<uint16_t>(gateway_port_));
      auto a = Login(c, "bob", "not-the-password");
      std::lock_guard lock(mu);
      ++messages[a ? std::string(Json(a->body).at("message").as_string()) : "no answer"];
      if (a) copies.insert(a->Header("X-Upstream"));
    });
  }
  for (auto& client : clients) client.join();

  // One answer for each attempt the limit allows, each with its own count of attempts left; every
  // other attempt refused as locked.
  std::map<std::string, int> expected{{"too many login failures, account is locked, please try again leater", kLogins - kLimit}};
  for (int left = 1; left <= kLimit; ++left) expected["password is wrong. remaining attempts: " + std::to_string(left)] = 1;
  EXPECT_EQ(messages, expected);
  // The lock is written once, for its 600 s; the window keeps the attempts it counted and the
  // mark of the one that locked.
  const auto on_owner = [](const std::string& key, std::vector<std::string> command) {
    return Cluster().Command(Cluster().OwnerOf(redis::KeySlot(key)), command);
  };
  const std::string lock = "wuvo:user:locked_account:bob", window = "wuvo:user:login_attempt:bob:127.0.0.1";
  EXPECT_GT(std::stoi(on_owner(lock, {"TTL", lock})), 590);
  EXPECT_EQ(on_owner(window, {"ZCARD", window}), std::to_string(kLimit + 1));
  EXPECT_EQ(on_owner(window, {"ZSCORE", window, "locking"}), "inf");
  EXPECT_EQ(copies.size(), static_cast<size_t>(kCopies));  // every copy took its share
}

TEST_F(ScaleOutWalk, ATokenIssuedByOneCopyPassesTheCheckOnEveryCopy) {
  const std::string token = Token(ports_[0]);
  ASSERT_FALSE(token.empty());
  for (const int port : {ports_[1], ports_[2], gateway_port_}) {
    HttpClient c(static_cast<uint16_t>(port));
    auto a = c.Request("GET", "/v2/user/authentication", {{"Authorization", token}, {"X-Wuvo-Req-From", "BS-UserPlatform"}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200) << port;
    EXPECT_FALSE(a->Header("X-Wuvo-User-Id").empty());
  }
}

TEST_F(ScaleOutWalk, ACopyKilledUnderLoadCostsNoMoreThanTheRequestsItHeld) {
  const std::string token = Token(gateway_port_);
  ASSERT_FALSE(token.empty());
  constexpr int kClients = 8;
  std::atomic<bool> stop = false;
  std::atomic<int> answered = 0, failed = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      HttpClient c(static_cast<uint16_t>(gateway_port_));
      while (!stop) {
        auto a = c.Request("GET", "/v2/user/authentication", {{"Authorization", token}, {"X-Wuvo-Req-From", "BS-UserPlatform"}});
        ++(a && a->status == 200 ? answered : failed);
      }
    });
  }
  const auto answered_more = [&](int by) {
    const int start = answered;
    return testsupport::Eventually([&] { return answered >= start + by; });
  };
  ASSERT_TRUE(answered_more(300));
  copies_[0]->Stop(SIGKILL);
  copies_[0].reset();
  const bool went_on = answered_more(600);
  stop = true;
  for (auto& client : clients) client.join();
  ASSERT_TRUE(went_on);
  // A client has one request in flight at a time: at most that many were held by the copy.
  EXPECT_LE(failed, kClients);
  std::printf("copy killed under load: %d answered, %d failed\n", answered.load(), failed.load());
}

}  // namespace
}  // namespace ubff
