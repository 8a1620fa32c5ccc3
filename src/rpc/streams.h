// Streaming backend calls, opened by Client (client.h): a client-streaming call written message
// by message, then half-closed for its one answer, and a server-streaming call read message by
// message. Every write and read goes out through gRPC's callback API and suspends the calling
// fiber until it is done, so a stream holds no thread while it waits. A call ends at the deadline
// Client gave it, when its fiber is abandoned (the call is cancelled) or when its handle is
// dropped unfinished (cancelled too: a backend never takes a half-sent stream for a whole one).
// A call that ends in an error is logged once, with the method's name.
// Thread safety: a handle belongs to the fiber that opened it and is used on it only; gRPC's
// threads touch only the call state, through the reactions below.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "rpc/calls_in_flight.h"
#include "rt/fiber.h"
#include "rt/pending.h"

namespace ubff::rpc {

template <class Service>
class Client;

// Logs a failed call and turns its status into the Error the caller gets (client.cc).
Error CallFailed(const std::string& method, const grpc::Status& status, const std::string& trace, const std::string& span);

namespace detail {

// What every streaming call keeps until gRPC is done with it.
struct StreamCall {
  grpc::ClientContext cc;
  std::string method;
  std::string trace;
  std::string span;
  rt::Abandoned abandoned;
  uint64_t watch = 0;
  rt::Pending<bool> op;             // the read or write in flight: whether it went through
  rt::Pending<ubff::Status> ended;  // the call's final status
  // The connection's file of its calls, and this call's place in it.
  std::shared_ptr<CallsInFlight> calls;
  uint64_t filed = 0;

  // The call's last callback: settles its final status, drops gRPC's hold on the call (`self`,
  // maybe the last one), and only then leaves the connection's file.
  static void Finish(std::shared_ptr<StreamCall> self, const grpc::Status& status) {
    const std::shared_ptr<CallsInFlight> file = std::move(self->calls);
    const uint64_t place = self->filed;
    self->abandoned.Unwatch(self->watch);
    self->ended.Settle(status.ok() ? ubff::Status()
                                   : ubff::Status(Fail(CallFailed(self->method, status, self->trace, self->span))));
    self.reset();
    file->Left(place);
  }
};

template <class Req, class Resp>
struct WriteCall final : grpc::ClientWriteReactor<Req>, StreamCall {
  Resp response;
  Req message;  // the message being written: gRPC reads it until the write is done
  std::shared_ptr<WriteCall> self;  // until gRPC is done with the call

  void OnWriteDone(bool ok) override { op.Settle(ok); }
  void OnDone(const grpc::Status& status) override { Finish(std::move(self), status); }
};

template <class Resp>
struct ReadCall : grpc::ClientReadReactor<Resp>, StreamCall {
  Resp message;
  std::shared_ptr<ReadCall> self;

  void OnReadDone(bool ok) override { op.Settle(ok); }
  void OnDone(const grpc::Status& status) override { Finish(std::move(self), status); }
};

template <class Req, class Resp>
struct ReadCallWith final : ReadCall<Resp> {
  Req request;  // sent when the call starts
};

// The fiber's side of a call: one operation at a time, then the final status. The hold taken
// before the call started keeps gRPC from ending it while the fiber may still start operations.
template <class Call>
class StreamHandle {
 public:
  StreamHandle(StreamHandle&&) noexcept = default;
  StreamHandle& operator=(StreamHandle&&) = delete;
  ~StreamHandle() {
    if (call_ && holding_) {
      call_->cc.TryCancel();
      call_->RemoveHold();
    }
  }

 protected:
  StreamHandle(rt::Fiber fiber, std::shared_ptr<Call> call) : fiber_(std::move(fiber)), call_(std::move(call)) {}

  // Waits for the operation just started; false when the call has ended.
  bool AwaitOp(const rt::Pending<bool>& op) { return op.Await(fiber_); }

  // No more operations: the call's final status.
  const ubff::Status& End() {
    if (holding_) {
      holding_ = false;
      call_->RemoveHold();
    }
    if (!final_) final_ = call_->ended.Await(fiber_);
    return *final_;
  }

  rt::Fiber fiber_;
  std::shared_ptr<Call> call_;
  bool holding_ = true;
  std::optional<ubff::Status> final_;
};

}  // namespace detail

// A client-streaming call: Write each message, then Finish for the answer.
template <class Req, class Resp>
class [[nodiscard]] ClientStream : detail::StreamHandle<detail::WriteCall<Req, Resp>> {
  using Base = detail::StreamHandle<detail::WriteCall<Req, Resp>>;

 public:
  // Sends one message, waiting until gRPC has taken it. Fails once the call has ended, with the
  // call's error when it ended in one.
  ubff::Status Write(Req message) {
    if (!this->final_) {
      auto& call = *this->call_;
      rt::Pending<bool> written;
      call.op = written;
      call.message = std::move(message);
      call.StartWrite(&call.message);
      if (this->AwaitOp(written)) return {};
    }
    const ubff::Status& st = this->End();
    if (!st) return st;
    return Fail(Error::Plain("the call ended before the message was sent"));
  }

  // Half-closes the stream and waits for the answer.
  Result<Resp> Finish() {
    if (!this->final_ && this->holding_) this->call_->StartWritesDone();
    const ubff::Status& st = this->End();
    if (!st) return Fail(st.error());
    return std::move(this->call_->response);
  }

  ClientStream(ClientStream&&) noexcept = default;

 private:
  template <class Service>
  friend class Client;
  ClientStream(rt::Fiber fiber, std::shared_ptr<detail::WriteCall<Req, Resp>> call) : Base(std::move(fiber), std::move(call)) {}
};

// A server-streaming call: Read until it gives nothing.
template <class Resp>
class [[nodiscard]] ServerStream : detail::StreamHandle<detail::ReadCall<Resp>> {
  using Base = detail::StreamHandle<detail::ReadCall<Resp>>;

 public:
  // The next message; nothing when the stream has ended normally; the call's error otherwise.
  Result<std::optional<Resp>> Read() {
    if (!this->final_) {
      auto& call = *this->call_;
      rt::Pending<bool> read;
      call.op = read;
      call.StartRead(&call.message);
      if (this->AwaitOp(read)) return std::optional<Resp>(std::move(call.message));
    }
    const ubff::Status& st = this->End();
    if (!st) return Fail(st.error());
    return std::optional<Resp>();
  }

  ServerStream(ServerStream&&) noexcept = default;

 private:
  template <class Service>
  friend class Client;
  ServerStream(rt::Fiber fiber, std::shared_ptr<detail::ReadCall<Resp>> call) : Base(std::move(fiber), std::move(call)) {}
};

}  // namespace ubff::rpc
