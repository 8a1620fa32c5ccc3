// A real etcd server for tests: loopback only, free client and peer ports, its data and log in
// a temporary directory. It is killed when this object goes away, and also when the thread that
// started it dies (so a crashed test program leaves no server behind): start it from the main
// thread.
#pragma once

#include <grpcpp/channel.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace ubff::testsupport {

class EtcdServer {
 public:
  // Starts the server and waits until it answers; throws std::runtime_error when it cannot.
  EtcdServer();
  ~EtcdServer();
  EtcdServer(const EtcdServer&) = delete;
  EtcdServer& operator=(const EtcdServer&) = delete;

  // Kills the server; its ports and data stay for Start.
  void Stop();
  // Starts it again on the same ports with the same data (a no-op while it runs).
  void Start();

  std::string address() const;  // the client address, "127.0.0.1:<port>"

  // Writes and removes keys; throws std::runtime_error when etcd does not take it.
  void Put(const std::string& key, const std::string& value);
  void Delete(const std::string& key);

 private:
  // Starts etcd on the ports; false when it exited before answering (a port was taken).
  bool Launch();
  std::string LogTail() const;

  std::filesystem::path dir_;
  int client_port_ = 0;
  int peer_port_ = 0;
  pid_t pid_ = -1;
  std::shared_ptr<grpc::Channel> channel_;
};

}  // namespace ubff::testsupport
