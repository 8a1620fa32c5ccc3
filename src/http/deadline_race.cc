// A request's run: its handler, as a coroutine on the connection's strand, races the request's
// time-out, and a client that goes away meanwhile gives it up.
#include <boost/context/fiber.hpp>  // forced_unwind, from whichever context backend is in use

#include <sys/socket.h>
#include <cerrno>

#include "base/log.h"
#include "http/connection.h"
#include "http/exchange.h"
#include "http/plain_answers.h"

namespace ubff::http {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

// Whether the request of this turn has been answered (by its handler or by the time-out).
struct Connection::Turn {
  bool answered = false;
  std::shared_ptr<Exchange> exchange;  // a streaming route's
};

void Connection::Run(Request req, Clock::time_point start, std::shared_ptr<Exchange> exchange) {
  AccessInfo info{req.method, req.path, req.ctx.trace, start};
  if (match_.route) info.route = match_.route->index;
  if (!match_.route) {
    if (match_.allow.empty()) return Write(PlainAnswer(404, "404 page not found"), std::move(info));
    auto r = PlainAnswer(405, "405 method not allowed");
    r.headers.Set("Allow", match_.allow);
    return Write(std::move(r), std::move(info));
  }

  const auto deadline = start + srv_->opt.timeout;
  auto turn = std::make_shared<Turn>();
  turn->exchange = std::move(exchange);
  const auto abandoned = rt::Abandoned::Settable();
  // A body still to be read keeps the socket busy: a client that goes away then fails the read.
  if (!turn->exchange || turn->exchange->BodyRead()) WatchPeer(abandoned);
  timer_.expires_at(deadline);
  timer_.async_wait([self = shared_from_this(), turn, info](beast::error_code e) mutable {
    if (e || turn->answered) return;
    self->TimedOut(*turn, std::move(info));
  });
  const Route* route = match_.route;
  rt::SpawnOn(
      srv_->runtime, strand_, route->name,
      [self = shared_from_this(), turn, route, info, deadline, abandoned, req = std::move(req)](const rt::Fiber& fiber) mutable {
        req.ctx.fiber = fiber;
        if (turn->exchange) {
          turn->exchange->fiber = fiber;
          turn->exchange->traceresponse = tracing::Traceresponse(req.ctx.trace);
          req.stream = turn->exchange.get();
        }
        const uint64_t running = self->srv_->Running(abandoned);
        Response resp = self->Handle(*route, req, info);
        self->srv_->Finished(running);
        // A handler that finished past the time-out has lost the race to it, whatever it
        // answered: a late request always gets the time-out answer.
        if (!turn->answered && Clock::now() >= deadline) self->TimedOut(*turn, info);
        if (turn->answered) {
          // What the operation did is still recorded.
          if (resp.after_write) resp.after_write(fiber);
          return;
        }
        turn->answered = true;
        self->timer_.cancel();
        if (turn->exchange) return self->EndExchange(*turn->exchange, std::move(resp), std::move(info));
        self->Write(std::move(resp), std::move(info));
      },
      deadline, abandoned);
}

void Connection::EndExchange(const Exchange& exchange, Response resp, AccessInfo info) {
  if (exchange.Started()) {
    srv_->Answered(info, exchange.status());
    if (resp.after_write) rt::SpawnOn(srv_->runtime, rt::NewStrand(srv_->runtime), "after answer", std::move(resp.after_write));
    if (!exchange.Finished()) {
      logging::Write(logging::Level::Error, "streamed answer cut off", {{"method", info.method}, {"path", info.path}},
                     info.trace.trace_id, info.trace.span_id);
      return Shut();
    }
    return Next(exchange.KeepAlive());
  }
  if (!exchange.BodyRead()) keep_alive_ = false;  // what is left of the body cannot be told from the next request
  if (const auto& r = exchange.refusal()) {
    Response refused = PlainAnswer(r->status, r->text);
    refused.after_write = std::move(resp.after_write);
    return Write(std::move(refused), std::move(info));
  }
  Write(std::move(resp), std::move(info));
}

// While a request runs, a client that goes away gives it up: its waits end and its later
// backend calls are not made. Data from the client (the next request, sent early) ends the
// watch instead.
void Connection::WatchPeer(const rt::Abandoned& abandoned) {
  if (buffer_.size() > 0) return;
  watching_peer_ = true;
  stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), abandoned](beast::error_code ec) {
    self->watching_peer_ = false;
    if (ec) return;
    char byte;
    const ssize_t n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) abandoned.Set();
  });
}

Response Connection::Handle(const Route& route, Request& req, const AccessInfo& info) {
  try {
    Response resp;
    route.handler(req, resp);
    return resp;
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    logging::Write(logging::Level::Error, "handler failed", {{"handler", route.name}, {"error", e.what()}},
                   info.trace.trace_id, info.trace.span_id);
  } catch (...) {
    logging::Write(logging::Level::Error, "handler failed", {{"handler", route.name}}, info.trace.trace_id,
                   info.trace.span_id);
  }
  return PlainAnswer(500, "internal server error");
}

void Connection::TimedOut(Turn& turn, AccessInfo info) {
  turn.answered = true;
  timer_.cancel();
  logging::Write(logging::Level::Error, "request timed out", {{"method", info.method}, {"path", info.path}},
                 info.trace.trace_id, info.trace.span_id);
  if (auto& exchange = turn.exchange) {
    exchange->Break("request timed out");
    // A chunked answer under way can only be cut off.
    if (exchange->Started()) return Shut();
    if (!exchange->BodyRead()) keep_alive_ = false;
  }
  Write(PlainAnswer(503, "request timed out"), std::move(info));
}

}  // namespace ubff::http
