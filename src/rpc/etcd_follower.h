// The address list registered in etcd under a key: one key `<Key>/<instance>` per backend
// instance, its value the instance's address "host:port". It is read from etcd's v3 API and then
// followed with a watch on a thread of its own. A broken watch is set up again from the revision
// after the last one seen, after a pause growing from 0.1 s to 2 s; a revision etcd has
// compacted away means reading the whole list again. etcd's hosts are tried in turn, the next
// one after each failure. While etcd cannot be reached nothing changes: the last list stays in
// use. The break and the recovery are logged once each.
// Thread safety: Read and Follow are called from one thread, Read before Follow; the handler
// runs on the follower's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "base/result.h"

namespace grpc {
class ClientContext;
class Status;
}  // namespace grpc

namespace ubff::rpc {

class EtcdFollower {
 public:
  using Addresses = std::vector<std::string>;  // sorted, without repeats
  using Handler = std::function<void(const Addresses&)>;

  explicit EtcdFollower(const config::EtcdConf& conf);
  ~EtcdFollower();  // stops following and waits for the thread
  EtcdFollower(const EtcdFollower&) = delete;
  EtcdFollower& operator=(const EtcdFollower&) = delete;

  // Reads the list now, asking each host once; the error names the hosts and the key.
  Result<Addresses> Read();
  // Follows the list from the last Read (reading it first when there was none), handing each
  // list that differs from the one before to `changed`.
  void Follow(Handler changed);

 private:
  struct Hosts;
  void Run();
  grpc::Status Connect();
  grpc::Status Range(grpc::ClientContext& cc);
  grpc::Status Watch(grpc::ClientContext& cc);
  // Runs one call to the current host with a context the destructor can cancel.
  template <class Call>
  grpc::Status Cancellable(Call call);
  void Publish();
  // Logs the first failure of a run of them, turns to the next host and pauses; false when
  // stopping.
  bool Failed(const grpc::Status& status);
  void Recovered();
  bool Pause(std::chrono::milliseconds delay);  // false when stopping
  std::string Describe() const;  // the hosts and the key, for texts

  const config::EtcdConf conf_;
  const std::string prefix_;  // "<Key>/"
  std::unique_ptr<Hosts> hosts_;
  size_t host_ = 0;  // the host asked now

  std::map<std::string, std::string> kvs_;  // key → address
  int64_t revision_ = 0;  // the last revision seen
  bool synced_ = false;   // kvs_ is the list at revision_
  Addresses published_;
  Handler changed_;
  size_t failures_ = 0;  // calls failed in a row
  bool broken_ = false;  // the break was logged

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  grpc::ClientContext* current_ = nullptr;  // the call in flight
  std::thread thread_;
};

}  // namespace ubff::rpc
