// The one backend-call helper: a service's stub with its connection's per-call timeout. A unary
// call goes out through gRPC's callback API and suspends the calling fiber until its answer;
// it carries the request's metadata and its fiber's trace (traceparent, tracestate), ends at the
// earlier of that timeout and the fiber's deadline; one whose metadata no backend takes fails alone.
// A failed call is logged here, once, with the method's name; while metrics are on, every
// unary answer is counted by method and status, with its latency. Streaming calls (streams.h) are
// opened here the same way.
// A call goes out on its connection's channel of the moment (connection.h): the stub for it is
// made again on the first call after the channel changed. It is filed with its connection until
// its last callback has run, and none starts once the connection's calls are being ended.
// Thread safety: a Client is shared by every request; all members may be called at once.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <google/protobuf/descriptor.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "config/config.h"
#include "metrics/backend.h"
#include "metrics/registry.h"
#include "rpc/call_context.h"
#include "rpc/calls_in_flight.h"
#include "rpc/connection.h"
#include "rpc/streams.h"
#include "rt/pending.h"

namespace ubff::rpc {

// Prepares a call context: deadline and metadata. Fails (logged, with the method's name) when
// the metadata is too large for a backend to take: the call must then not start.
ubff::Status PrepareContext(grpc::ClientContext& cc, const CallContext& cx, std::chrono::milliseconds timeout,
                            const std::vector<std::pair<std::string, std::string>>& credentials, const std::string& method);

// "/package.Service/Method" of the method of `service` that takes `request` and answers
// `response` (the generated code keeps the names to itself).
std::string MethodPath(const char* service, const google::protobuf::Descriptor* request,
                       const google::protobuf::Descriptor* response);

// The Error of a call that was not made because its request was abandoned.
Error Abandoned();
// The Error of a call that was not made because the program is stopping.
Error Stopping();

// The answer of a call started with Client::Start. Await it once, on the fiber that started it.
template <class Resp>
class [[nodiscard]] PendingCall {
 public:
  Result<Resp> Await(const rt::Fiber& fiber) {
    auto [result, call] = done_.Await(fiber);
    return std::move(result);  // the call's state goes with `call`, here
  }

 private:
  template <class Service>
  friend class Client;
  rt::Pending<std::pair<Result<Resp>, std::shared_ptr<void>>> done_;
};

template <class Service>
class Client {
 public:
  using Stub = typename Service::Stub;
  template <class Req, class Resp>
  using Method = void (Stub::async::*)(grpc::ClientContext*, const Req*, Resp*, std::function<void(grpc::Status)>);
  template <class Req, class Resp>
  using ClientStreamMethod = void (Stub::async::*)(grpc::ClientContext*, Resp*, grpc::ClientWriteReactor<Req>*);
  template <class Req, class Resp>
  using ServerStreamMethod = void (Stub::async::*)(grpc::ClientContext*, const Req*, grpc::ClientReadReactor<Resp>*);

  Client(std::shared_ptr<Connection> connection, const config::RpcClientConf& conf)
      : connection_(std::move(connection)), bound_(Bind()), timeout_(conf.Timeout) {
    if (!conf.App.empty()) credentials_.emplace_back("app", conf.App);
    if (!conf.Token.empty()) credentials_.emplace_back("token", conf.Token);
  }

  // A unary call, waited for: `Call(ctx.call, &Stub::async::GetUser, request)`.
  template <class Req, class Resp>
  [[nodiscard]] Result<Resp> Call(const CallContext& cx, Method<Req, Resp> method, const Req& request) const {
    return Start(cx, method, request).Await(cx.fiber);
  }

  // A unary call that runs while the caller does other work; await its answer later, on the
  // same fiber (`Await(cx.fiber)`). The request is copied.
  template <class Req, class Resp>
  [[nodiscard]] PendingCall<Resp> Start(const CallContext& cx, Method<Req, Resp> method, const Req& request) const {
    PendingCall<Resp> pending;
    if (cx.fiber.IsAbandoned()) {
      pending.done_.Settle({Fail(Abandoned()), nullptr});
      return pending;
    }
    struct Call {
      grpc::ClientContext cc;
      Req request;
      Resp response;
      std::string trace;
      std::string span;
    };
    auto call = std::make_shared<Call>();
    call->request = request;
    call->trace = cx.fiber.trace_id();
    call->span = cx.fiber.span_id();
    if (auto ready = PrepareContext(call->cc, cx, timeout_, credentials_, Path<Req, Resp>()); !ready) {
      pending.done_.Settle({Fail(std::move(ready.error())), nullptr});
      return pending;
    }
    const std::shared_ptr<CallsInFlight>& calls = connection_->calls();
    const std::optional<uint64_t> filed = calls->Enter(Canceller(call));
    if (!filed) {
      pending.done_.Settle({Fail(Stopping()), nullptr});
      return pending;
    }
    // A request given up while its call runs cancels the call.
    const rt::Abandoned abandoned = cx.fiber.abandoned();
    const uint64_t watch = abandoned.Watch(Canceller(call));
    Call* raw = call.get();
    const auto started = std::chrono::steady_clock::now();
    // The call's state goes to the waiter with the answer, so that it is released on the waiter's
    // thread: gRPC's own thread drops nothing of it once the callback has run.
    (stub()->async()->*method)(&raw->cc, &raw->request, &raw->response,
                              [call = std::move(call), done = pending.done_, abandoned, watch, started, calls,
                               filed = *filed](grpc::Status status) mutable {
                                abandoned.Unwatch(watch);
                                if (metrics::Enabled())
                                  Figures<Req, Resp>().Answered(status.error_code(), std::chrono::steady_clock::now() - started);
                                Result<Resp> result = status.ok()
                                    ? Result<Resp>(std::move(call->response))
                                    : Result<Resp>(Fail(CallFailed(Path<Req, Resp>(), status, call->trace, call->span)));
                                done.Settle({std::move(result), std::move(call)});
                                calls->Left(filed);
                              });
    return pending;
  }

  // A client-streaming call: `OpenClientStream(ctx.call, &Stub::async::UploadFile)`, then Write
  // each message and Finish. Fails when the request was abandoned or the call cannot start.
  template <class Req, class Resp>
  [[nodiscard]] Result<ClientStream<Req, Resp>> OpenClientStream(const CallContext& cx,
                                                                 ClientStreamMethod<Req, Resp> method) const {
    if (cx.fiber.IsAbandoned()) return Fail(Abandoned());
    auto call = std::make_shared<detail::WriteCall<Req, Resp>>();
    if (auto ready = Prepare(*call, cx, Path<Req, Resp>()); !ready) return Fail(std::move(ready.error()));
    if (!File(call)) return Fail(Stopping());
    (stub()->async()->*method)(&call->cc, &call->response, call.get());
    Begin(call, cx);
    return ClientStream<Req, Resp>(cx.fiber, std::move(call));
  }

  // A server-streaming call: `OpenServerStream(ctx.call, &Stub::async::DownloadFile, request)`,
  // then Read until it gives nothing. The request is copied. Fails when the request was abandoned
  // or the call cannot start.
  template <class Req, class Resp>
  [[nodiscard]] Result<ServerStream<Resp>> OpenServerStream(const CallContext& cx,
                                                            ServerStreamMethod<Req, Resp> method, const Req& request) const {
    if (cx.fiber.IsAbandoned()) return Fail(Abandoned());
    auto call = std::make_shared<detail::ReadCallWith<Req, Resp>>();
    call->request = request;
    if (auto ready = Prepare(*call, cx, Path<Req, Resp>()); !ready) return Fail(std::move(ready.error()));
    if (!File(call)) return Fail(Stopping());
    (stub()->async()->*method)(&call->cc, &call->request, call.get());
    Begin(call, cx);
    return ServerStream<Resp>(cx.fiber, std::move(call));
  }

 private:
  // A stub on the channel of one generation of the connection.
  struct Bound {
    uint64_t generation;
    std::unique_ptr<Stub> stub;
  };

  std::shared_ptr<const Bound> Bind() const {
    // Read before the channel: the stub is never older than the generation it is filed under.
    const uint64_t generation = connection_->generation();
    return std::make_shared<const Bound>(Bound{generation, Service::NewStub(connection_->channel())});
  }

  // The stub on the connection's current channel. A call needs it only to start: the call itself
  // holds its channel until it ends.
  std::shared_ptr<Stub> stub() const {
    std::shared_ptr<const Bound> bound = bound_.load();
    if (bound->generation != connection_->generation()) {
      bound = Bind();
      bound_.store(bound);
    }
    return std::shared_ptr<Stub>(bound, bound->stub.get());
  }

  ubff::Status Prepare(detail::StreamCall& call, const CallContext& cx, const std::string& method) const {
    call.method = method;
    call.trace = cx.fiber.trace_id();
    call.span = cx.fiber.span_id();
    return PrepareContext(call.cc, cx, timeout_, credentials_, method);
  }

  // Cancels a call if it still exists.
  template <class Call>
  static std::function<void()> Canceller(const std::shared_ptr<Call>& call) {
    return [weak = std::weak_ptr<Call>(call)] {
      if (auto c = weak.lock()) c->cc.TryCancel();
    };
  }

  // Files a streaming call with its connection before it starts; false once the connection's
  // calls are being ended.
  template <class Call>
  bool File(const std::shared_ptr<Call>& call) const {
    const std::optional<uint64_t> filed = connection_->calls()->Enter(Canceller(call));
    if (!filed) return false;
    call->calls = connection_->calls();
    call->filed = *filed;
    return true;
  }

  // Starts a streaming call, held open for the fiber's operations; a request given up while it
  // runs cancels it.
  template <class Call>
  static void Begin(const std::shared_ptr<Call>& call, const CallContext& cx) {
    call->self = call;
    call->abandoned = cx.fiber.abandoned();
    call->watch = call->abandoned.Watch(Canceller(call));
    call->AddHold();
    call->StartCall();
  }

  template <class Req, class Resp>
  static const std::string& Path() {
    static const std::string path = MethodPath(Service::service_full_name(), Req::descriptor(), Resp::descriptor());
    return path;
  }

  // The method's figures, found on its first answer.
  template <class Req, class Resp>
  static metrics::BackendMethod& Figures() {
    static metrics::BackendMethod figures(Path<Req, Resp>());
    return figures;
  }

  std::shared_ptr<Connection> connection_;
  mutable std::atomic<std::shared_ptr<const Bound>> bound_;
  std::chrono::milliseconds timeout_;
  std::vector<std::pair<std::string, std::string>> credentials_;
};

}  // namespace ubff::rpc
