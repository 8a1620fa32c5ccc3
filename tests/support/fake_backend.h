// An in-process gRPC server standing in for every backend: each test stages the answer of the
// methods it needs (by full method name) and reads back the calls that were made. Unstaged
// methods answer UNIMPLEMENTED.
#pragma once

#include <grpcpp/server.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qix/common/errors.pb.h"

namespace ubff::testsupport {

struct RecordedCall {
  std::string method;
  std::multimap<std::string, std::string> metadata;
  std::vector<std::string> requests;  // serialized messages, in order
};

class FakeBackend {
 public:
  // All messages of a call in, all messages of the answer out.
  using RawHandler = std::function<grpc::Status(const RecordedCall& call, std::vector<std::string>& responses)>;
  // All messages of a call in; the answer's messages sent one at a time, each `send` returning
  // once gRPC has taken it (false when the call is gone), then the status: for streams that
  // fail part-way or must keep pace with their reader.
  using Send = std::function<bool(const std::string& message)>;
  using StreamHandler = std::function<grpc::Status(const RecordedCall& call, const Send& send)>;

  FakeBackend();
  ~FakeBackend();

  std::string address() const;  // "127.0.0.1:PORT"

  // Stops serving, as a backend that went away: its connections close and new ones are refused.
  // What was staged and recorded stays.
  void Stop();
  // Serves again on the same port (a no-op while it serves); throws when the port is taken.
  void Start();

  void OnRaw(const std::string& method, RawHandler handler);
  void OnStream(const std::string& method, StreamHandler handler);

  // A unary method: `On<Req, Resp>("/qix.svc.user.TokenService/VerifyToken", [](const Req&, Resp&) {...})`.
  template <class Req, class Resp>
  void On(const std::string& method, std::function<grpc::Status(const Req&, Resp&)> fn) {
    OnRaw(method, [fn](const RecordedCall& call, std::vector<std::string>& out) {
      Req req;
      if (!call.requests.empty()) req.ParseFromString(call.requests.front());
      Resp resp;
      grpc::Status st = fn(req, resp);
      if (st.ok()) out.push_back(resp.SerializeAsString());
      return st;
    });
  }

  // A stalled backend: every later call of `method` waits, unanswered, until Release or Stop.
  void Hold(const std::string& method);
  void Release(const std::string& method);

  std::vector<RecordedCall> Calls(const std::string& method) const;
  // Calls of every method so far.
  size_t CallCount() const;
  // Waits until `method` was called at least `count` times; false on time-out.
  bool WaitForCalls(const std::string& method, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  template <class Req>
  std::vector<Req> Requests(const std::string& method) const {
    std::vector<Req> out;
    for (const auto& c : Calls(method)) {
      Req r;
      if (!c.requests.empty()) r.ParseFromString(c.requests.front());
      out.push_back(std::move(r));
    }
    return out;
  }
  void Reset();

  // A backend error as real backends send it: one common error detail.
  static grpc::Status Error(int32_t sub_code, int32_t internal_error_code, const std::string& localized_message,
                            grpc::StatusCode code = grpc::StatusCode::UNKNOWN);

 private:
  class Service;
  friend class Service;
  grpc::Status Handle(RecordedCall& call, const Send& send);
  void Listen();

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, StreamHandler> handlers_;
  std::set<std::string> held_;
  std::vector<RecordedCall> calls_;
  int active_ = 0;  // answers being prepared (under mu_); Stop waits for them
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace ubff::testsupport
