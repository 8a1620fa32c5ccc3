/*
 * Serves any gRPC method generically from handlers staged by name, working on serialized messages.
 * A reactor collects the requests of one call, then a detached thread passes them to Handle, which
 * records the call, waits while its method is held and runs the handler. One mutex guards
 * handlers, holds, records and the count of running answers, and one condition variable announces
 * their changes. Stop relies on that count to outlast the answering threads.
 */
#include "support/fake_backend.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "rpc/error_detail.h"

namespace ubff::testsupport {
namespace {

// A message may be spread over several slices, so they are joined. A buffer that cannot be dumped
// gives an empty string.
std::string ToString(const grpc::ByteBuffer& buf) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buf.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

grpc::ByteBuffer ToBuffer(const std::string& s) {
  grpc::Slice slice(s);
  return grpc::ByteBuffer(&slice, 1);
}

}  // namespace

// Reads every message of a call, then answers from a thread of its own: every message the
// handler sends, then its status.
class FakeBackend::Service : public grpc::CallbackGenericService {
 public:
  explicit Service(FakeBackend& owner) : owner_(owner) {}

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    // Not owned by the service: the reactor deletes itself in OnDone.
    return new Reactor(owner_, ctx);
  }

 private:
  class Reactor : public grpc::ServerGenericBidiReactor {
   public:
    Reactor(FakeBackend& owner, grpc::GenericCallbackServerContext* ctx) : owner_(owner) {
      call_.method = ctx->method();
      // Keys and values are views without a terminating zero, so they are copied by length.
      for (const auto& [k, v] : ctx->client_metadata())
        call_.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
      StartRead(&in_);
    }
    void OnReadDone(bool ok) override {
      if (ok) {
        call_.requests.push_back(ToString(in_));
        StartRead(&in_);
        return;
      }
      // The client has sent everything: answer on a thread of our own so staged delays block nothing.
      {
        // Counted before the thread starts; otherwise Stop could see zero and return while an
        // answer is about to begin.
        std::lock_guard lock(owner_.mu_);
        ++owner_.active_;
      }
      std::thread([this] {
        // Taken as a local because the reactor, and its owner_ with it, may be deleted once Finish
        // is called.
        FakeBackend& owner = owner_;
        const grpc::Status status = owner.Handle(call_, [this](const std::string& m) { return Write(m); });
        Finish(status);  // the reactor is gone once done: nothing of it is touched after
        // Nor is the owner once its Stop may return: the count falls and is announced under the lock.
        std::lock_guard lock(owner.mu_);
        --owner.active_;
        owner.cv_.notify_all();
      }).detach();
    }
    void OnWriteDone(bool ok) override {
      std::lock_guard lock(mu_);
      written_ = ok;
      cv_.notify_all();
    }
    void OnDone() override { delete this; }

   private:
    // Makes the asynchronous write blocking, for use from the answering thread. The message is
    // kept in a member because gRPC needs the buffer until OnWriteDone, so only one write may be
    // under way at a time.
    bool Write(const std::string& message) {
      out_ = ToBuffer(message);
      {
        std::lock_guard lock(mu_);
        // Cleared before the write starts: OnWriteDone may run before the wait below, and its
        // result must be neither lost nor confused with the previous one.
        written_.reset();
      }
      StartWrite(&out_);
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return written_.has_value(); });
      return *written_;
    }
    FakeBackend& owner_;
    RecordedCall call_;
    grpc::ByteBuffer in_, out_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<bool> written_;
  };
  FakeBackend& owner_;
};

FakeBackend::FakeBackend() { Listen(); }

FakeBackend::~FakeBackend() { Stop(); }

// With port_ still 0 the system picks a free port. The bound port is stored, so a later Start
// listens on the same address.
void FakeBackend::Listen() {
  service_ = std::make_unique<Service>(*this);
  grpc::ServerBuilder b;
  int bound = 0;
  b.AddListeningPort("127.0.0.1:" + std::to_string(port_), grpc::InsecureServerCredentials(), &bound);
  b.RegisterCallbackGenericService(service_.get());
  server_ = b.BuildAndStart();
  if (!server_ || bound == 0) throw std::runtime_error("fake backend cannot listen on 127.0.0.1:" + std::to_string(port_));
  port_ = bound;
}

// The order matters: held calls are let go first so that they can finish, then the server shuts
// down, then the answering threads are waited for, and only then are the server and the service it
// uses destroyed.
void FakeBackend::Stop() {
  if (!server_) return;
  {
    std::lock_guard lock(mu_);
    held_.clear();  // stalled calls end with the backend
    cv_.notify_all();
  }
  // Calls still running after two seconds are cancelled.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return active_ == 0; });
  }
  server_.reset();
  service_.reset();
}

void FakeBackend::Start() {
  if (!server_) Listen();
}

std::string FakeBackend::address() const { return "127.0.0.1:" + std::to_string(port_); }

// Adapts a handler that returns its whole answer to the streaming form, so that Handle knows just
// one kind.
void FakeBackend::OnRaw(const std::string& method, RawHandler handler) {
  OnStream(method, [handler = std::move(handler)](const RecordedCall& call, const Send& send) {
    std::vector<std::string> responses;
    grpc::Status status = handler(call, responses);
    // With an error status, messages the handler had already added are not sent.
    if (!status.ok()) return status;
    for (const auto& r : responses)
      if (!send(r)) return grpc::Status::CANCELLED;
    return status;
  });
}

void FakeBackend::OnStream(const std::string& method, StreamHandler handler) {
  std::lock_guard lock(mu_);
  handlers_[method] = std::move(handler);
}

void FakeBackend::Hold(const std::string& method) {
  std::lock_guard lock(mu_);
  held_.insert(method);
}

void FakeBackend::Release(const std::string& method) {
  std::lock_guard lock(mu_);
  held_.erase(method);
  // Every waiter shares this condition variable, so all are woken and each checks its own
  // condition again.
  cv_.notify_all();
}

std::vector<RecordedCall> FakeBackend::Calls(const std::string& method) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedCall> out;
  for (const auto& c : calls_)
    if (c.method == method) out.push_back(c);
  return out;
}

size_t FakeBackend::CallCount() const {
  std::lock_guard lock(mu_);
  return calls_.size();
}

// Counts from the first recorded call, so it returns at once if enough calls came before the wait.
// Held calls count too.
bool FakeBackend::WaitForCalls(const std::string& method, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const auto& c : calls_) n += c.method == method;
    return n >= count;
  });
}

// Held calls are freed as well; they find no handler and end as UNIMPLEMENTED unless one is staged
// before they wake.
void FakeBackend::Reset() {
  std::lock_guard lock(mu_);
  handlers_.clear();
  held_.clear();
  cv_.notify_all();
  calls_.clear();
}

grpc::Status FakeBackend::Handle(RecordedCall& call, const Send& send) {
  StreamHandler handler;
  {
    std::unique_lock lock(mu_);
    // Recorded before the hold, so a test can wait until a stalled call has arrived and then
    // release it.
    calls_.push_back(call);
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_.contains(call.method); });
    // Looked up after the hold, so a handler staged meanwhile is the one used. It is copied and
    // run without the lock, which lets it call this object itself.
    if (auto it = handlers_.find(call.method); it != handlers_.end()) handler = it->second;
  }
  if (!handler) return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not staged: " + call.method);
  return handler(call, send);
}

grpc::Status FakeBackend::Error(int32_t sub_code, int32_t internal_error_code, const std::string& localized_message,
                                grpc::StatusCode code) {
  // The application codes and the message travel in the detail; the gRPC status itself carries
  // only the code and a fixed text.
  qix::common::ErrorDetail detail;
  auto* e = detail.mutable_error();
  e->set_sub_code(sub_code);
  e->set_internal_error_code(internal_error_code);
  e->set_localized_message(localized_message);
  return rpc::StatusWithDetail(code, "backend error", detail);
}

}  // namespace ubff::testsupport
