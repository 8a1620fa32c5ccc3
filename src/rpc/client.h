// The one backend-call helper: a service's stub with its connection's per-call timeout. Every
// call carries the request's outgoing metadata and ends at the earlier of that timeout and the
// request's own deadline.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "base/result.h"
#include "http/message.h"

namespace rpc {

// Prepares a call context: deadline and metadata.
void PrepareContext(grpc::ClientContext& cc, const http::RequestContext& rc, std::chrono::milliseconds timeout,
                    const std::vector<std::pair<std::string, std::string>>& credentials);

template <class Service>
class Client {
 public:
  using Stub = typename Service::Stub;

  Client(const std::shared_ptr<grpc::Channel>& channel, const app::RpcClientConf& conf)
      : stub_(Service::NewStub(channel)), timeout_(conf.Timeout) {
    if (!conf.App.empty()) credentials_.emplace_back("app", conf.App);
    if (!conf.Token.empty()) credentials_.emplace_back("token", conf.Token);
  }

  // A unary call: `Call(rc, &Stub::GetUser, request)`.
  template <class Req, class Resp>
  Result<Resp> Call(const http::RequestContext& rc, grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*),
                    const Req& request) const {
    grpc::ClientContext cc;
    PrepareContext(cc, rc, timeout_, credentials_);
    Resp response;
    grpc::Status status = (stub_.get()->*method)(&cc, request, &response);
    if (!status.ok()) return Fail(Error::Backend(std::move(status)));
    return response;
  }

  // A unary call that runs while the caller does other work:
  // `auto pending = CallAsync(rc, &Stub::async::GetSettingByKey, request); ...; pending.get()`.
  template <class Req, class Resp>
  std::future<Result<Resp>> CallAsync(
      const http::RequestContext& rc,
      void (Stub::async::*method)(grpc::ClientContext*, const Req*, Resp*, std::function<void(grpc::Status)>),
      const Req& request) const {
    struct Call {
      grpc::ClientContext cc;
      Req request;
      Resp response;
      std::promise<Result<Resp>> done;
    };
    auto call = std::make_shared<Call>();
    call->request = request;
    PrepareContext(call->cc, rc, timeout_, credentials_);
    auto future = call->done.get_future();
    (stub_->async()->*method)(&call->cc, &call->request, &call->response, [call](grpc::Status status) {
      if (status.ok()) call->done.set_value(std::move(call->response));
      else call->done.set_value(Fail(Error::Backend(std::move(status))));
    });
    return future;
  }

  // For streaming calls and the asynchronous API.
  Stub& stub() const { return *stub_; }
  void Prepare(grpc::ClientContext& cc, const http::RequestContext& rc) const {
    PrepareContext(cc, rc, timeout_, credentials_);
  }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::unique_ptr<Stub> stub_;
  std::chrono::milliseconds timeout_;
  std::vector<std::pair<std::string, std::string>> credentials_;
};

}  // namespace rpc
