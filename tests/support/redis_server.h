// A real redis-server (or redis-sentinel) for tests: loopback only, a free port, no persistence,
// files in a temporary directory. It is killed when this object goes away, and also when the thread that started it
// dies (so a crashed test program leaves no server behind): start it from the main thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ubff::testsupport {

class RedisServer {
 public:
  struct Options {
    std::string requirepass;  // empty: no password; also the one this server gives its master
    int replica_of = 0;       // the loopback port of a master: this server starts as its replica
    // When set: a redis-sentinel instead of a server, with these lines of configuration besides
    // its port, address and directory.
    std::vector<std::string> sentinel_config;
    bool cluster = false;  // a cluster node (its bus on a free port of its own), no slots yet
  };

  // Starts the server and waits until it answers PING; throws std::runtime_error when it cannot.
  explicit RedisServer(Options options);
  RedisServer() : RedisServer(Options{}) {}
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // The one server of this test program, started on first use and killed at exit.
  static RedisServer& Shared();

  // Kills the server; the port stays reserved for Start.
  void Stop();
  // Starts it again on the same port (a no-op while it runs).
  void Start();
  // Freezes it (SIGSTOP): connections stay open, nothing is answered; Stop still kills it.
  void Pause();
  // Lets a frozen server go on.
  void Resume();
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:<port>"
  // The port of its cluster bus (cluster nodes only).
  int bus_port() const { return bus_port_; }
  // Removes every key of every database.
  void Flush();
  // Sends one command on a new connection (after AUTH, when the server has a password); its
  // reply, arrays flattened, every element as text. Throws std::runtime_error when the server
  // cannot be reached.
  std::vector<std::string> Query(const std::vector<std::string>& command) const;

 private:
  // Starts redis-server on port_; false when it exited before answering (port taken).
  bool Launch();
  // Sends commands on one new connection; returns the first line of each reply.
  std::vector<std::string> Send(const std::vector<std::vector<std::string>>& commands) const;
  std::string LogTail() const;

  Options options_;
  std::filesystem::path dir_;
  int port_ = 0;
  int bus_port_ = 0;
  pid_t pid_ = -1;
};

// Base of tests that use the shared server: it runs (even if an earlier test stopped it) and is
// empty when each test starts.
class SharedRedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RedisServer::Shared().Start();
    RedisServer::Shared().Flush();
  }
  static RedisServer& server() { return RedisServer::Shared(); }
};

}  // namespace ubff::testsupport
