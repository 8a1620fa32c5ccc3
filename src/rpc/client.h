// The one backend-call helper: a service's stub with its connection's per-call timeout. A unary
// call goes out through gRPC's callback API and suspends the calling fiber until its answer;
// it carries the request's outgoing metadata and ends at the earlier of that timeout and the
// fiber's deadline. A failed call is logged here, once, with the method's name.
// Thread safety: a Client is shared by every request; all members may be called at once.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <google/protobuf/descriptor.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "config/config.h"
#include "http/message.h"
#include "rt/pending.h"

namespace rpc {

// Prepares a call context: deadline and metadata.
void PrepareContext(grpc::ClientContext& cc, const http::RequestContext& rc, std::chrono::milliseconds timeout,
                    const std::vector<std::pair<std::string, std::string>>& credentials);

// "/package.Service/Method" of the method of `service` that takes `request` and answers
// `response` (the generated code keeps the names to itself).
std::string MethodPath(const char* service, const google::protobuf::Descriptor* request,
                       const google::protobuf::Descriptor* response);

// Logs a failed call and turns its status into the Error the caller gets.
Error CallFailed(const std::string& method, grpc::Status status, const std::string& trace, const std::string& span);

// The Error of a call that was not made because its request was abandoned.
Error Abandoned();

template <class Service>
class Client {
 public:
  using Stub = typename Service::Stub;
  template <class Req, class Resp>
  using Method = void (Stub::async::*)(grpc::ClientContext*, const Req*, Resp*, std::function<void(grpc::Status)>);

  Client(const std::shared_ptr<grpc::Channel>& channel, const config::RpcClientConf& conf)
      : stub_(Service::NewStub(channel)), timeout_(conf.Timeout) {
    if (!conf.App.empty()) credentials_.emplace_back("app", conf.App);
    if (!conf.Token.empty()) credentials_.emplace_back("token", conf.Token);
  }

  // A unary call, waited for: `Call(ctx.rc, &Stub::async::GetUser, request)`.
  template <class Req, class Resp>
  [[nodiscard]] Result<Resp> Call(const http::RequestContext& rc, Method<Req, Resp> method, const Req& request) const {
    return Start(rc, method, request).Await(rc.fiber);
  }

  // A unary call that runs while the caller does other work; its answer is awaited later
  // (`Await(rc.fiber)`). The request is copied.
  template <class Req, class Resp>
  [[nodiscard]] rt::Pending<Result<Resp>> Start(const http::RequestContext& rc, Method<Req, Resp> method,
                                                const Req& request) const {
    rt::Pending<Result<Resp>> done;
    if (rc.fiber.IsAbandoned()) {
      done.Settle(Fail(Abandoned()));
      return done;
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
    call->trace = rc.trace_id;
    call->span = rc.span_id;
    PrepareContext(call->cc, rc, timeout_, credentials_);
    (stub_->async()->*method)(&call->cc, &call->request, &call->response, [call, done](grpc::Status status) {
      if (status.ok()) return done.Settle(std::move(call->response));
      done.Settle(Fail(CallFailed(Path<Req, Resp>(), std::move(status), call->trace, call->span)));
    });
    return done;
  }

 private:
  template <class Req, class Resp>
  static const std::string& Path() {
    static const std::string path = MethodPath(Service::service_full_name(), Req::descriptor(), Resp::descriptor());
    return path;
  }

  std::unique_ptr<Stub> stub_;
  std::chrono::milliseconds timeout_;
  std::vector<std::pair<std::string, std::string>> credentials_;
};

}  // namespace rpc
