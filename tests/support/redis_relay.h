// A relay in front of a redis-server that counts the commands its clients send through it, so
// that a test waits until "N commands have gone out" instead of guessing how long that takes, also
// while the server behind is frozen. When the server closes a connection, the relay closes its
// client's; a client that connects while the server is down is closed at once.
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace ubff::testsupport {

class RedisRelay {
 public:
  // Listens on a free loopback port and relays each connection to the server on `server_port`.
  // Throws std::runtime_error when it cannot listen.
  explicit RedisRelay(int server_port);
  ~RedisRelay();
  RedisRelay(const RedisRelay&) = delete;
  RedisRelay& operator=(const RedisRelay&) = delete;

  std::string address() const;  // "127.0.0.1:<port>"
  // The commands clients have sent through so far.
  int64_t commands() const { return commands_; }

 private:
  void Run();

  const int server_port_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // the destructor's word to the relay's thread
  std::atomic<int64_t> commands_{0};
  std::thread thread_;
};

}  // namespace ubff::testsupport
