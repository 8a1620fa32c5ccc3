// A producer coroutine that hands results to its consumer over a queue without buffer: the
// shared frame of the directory readers (and of any other reader that streams pages).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/ctx.h"
#include "base/error.h"
#include "rt/channel.h"
#include "rt/runtime.h"

namespace ubff::users {

namespace detail {

// Sets `to` when `from` is set, for as long as it lives.
class Relay {
 public:
  Relay(const rt::Abandoned& from, const rt::Abandoned& to) : from_(from), id_(from.Watch([to] { to.Set(); })) {}
  ~Relay() { from_.Unwatch(id_); }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

 private:
  const rt::Abandoned from_;
  const uint64_t id_;
};

}  // namespace detail

template <class R>
using ProducerBody = std::function<void(const app::Ctx& ctx, rt::Sender<R>& out)>;

// Runs `body` on a coroutine of its own, on the caller's runtime, and hands the caller the
// consumer's end of the queue; the queue closes when `body` returns. `body` gets a context of its
// own: a copy of the caller's (which may be gone before the producer ends), with the caller's
// deadline, whose waits are given up when the consumer cancels, when the caller's work is
// abandoned and when the runtime stops. An exception that escapes `body` is logged and reaches
// the consumer as an error result (R has a member `err`). The caller must run on a coroutine.
template <class R>
rt::Receiver<R> StartProducer(const app::Ctx& ctx, std::string name, ProducerBody<R> body) {
  rt::Runtime* runtime = ctx.fiber().runtime();
  if (runtime == nullptr) throw std::logic_error(name + " runs only on a coroutine of the runtime");
  auto [tx, rx] = rt::Channel<R>::Make();
  // The caller's context may be gone before the producer ends: keep copies.
  runtime->Spawn(
      std::string(name),
      [&svc = ctx.svc, rc = ctx.rc, log = ctx.log, caller_abandoned = ctx.fiber().abandoned(), name,
       body = std::move(body), out = std::make_shared<rt::Sender<R>>(std::move(tx))](const rt::Fiber& fiber) {
        const rt::Abandoned stop = rt::Abandoned::Settable();
        const detail::Relay by_consumer(out->cancelled(), stop);
        const detail::Relay by_caller(caller_abandoned, stop);
        const detail::Relay by_runtime(fiber.abandoned(), stop);
        http::RequestContext own = rc;
        own.fiber = fiber.WithAbandon(stop);
        const app::Ctx pctx{svc, own, log, nullptr};
        // The error is sent after the handler: a coroutine must not suspend while it handles an
        // exception, since the C++ runtime keeps the exceptions being handled per thread and the
        // coroutine may resume on another one (the exception would then never be freed).
        std::optional<Error> failure;
        try {
          body(pctx, *out);
        } catch (const std::exception& e) {
          pctx.log.Errorf("{} failed, error: {}", name, e.what());
          failure = Error::Plain(name + " failed: " + e.what());
        }
        if (failure) {
          R failed;
          failed.err = std::move(*failure);
          (void)out->Send(pctx.fiber(), std::move(failed));
        }
        out->Close();
      },
      ctx.fiber().deadline());
  return std::move(rx);
}

}  // namespace ubff::users
