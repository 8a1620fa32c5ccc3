// The acceptor and the stop: connections are taken up to the limit, and a stop drains what runs.
#include "http/server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "base/log.h"
#include "http/connection.h"
#include "http/server_state.h"
#include "rt/asio_runtime.h"

namespace ubff::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Server::Impl : ServerState, std::enable_shared_from_this<Impl> {
  Impl(rt::Runtime& r, ServerOptions o, std::shared_ptr<const Router> routes)
      : ServerState(r, std::move(o), std::move(routes)), acceptor(rt::NewStrand(r)) {}

  void Accept();

  tcp::acceptor acceptor;  // on a strand of its own: accepting and closing never overlap
  bool accepting = false;  // guarded by mu, as are the two below
  bool stopped = false;
  uint16_t bound_port = 0;
};

void Server::Impl::Accept() {
  auto strand = rt::NewStrand(runtime);
  acceptor.async_accept(strand, [self = shared_from_this(), strand](boost::system::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!self->acceptor.is_open()) {
        std::lock_guard lock(self->mu);
        self->accepting = false;
        self->cv.notify_all();
        return;
      }
      logging::Write(logging::Level::Error, "accept failed", {{"error", ec.message()}});
    } else {
      bool reject;
      {
        std::lock_guard lock(self->mu);
        reject = self->conns.size() >= static_cast<size_t>(self->opt.max_conns);
      }
      std::make_shared<Connection>(self, strand, std::move(socket))->Start(reject);
    }
    self->Accept();
  });
}

Server::Server(rt::Runtime& runtime, ServerOptions options, std::shared_ptr<const Router> router)
    : impl_(std::make_shared<Impl>(runtime, std::move(options), std::move(router))) {}

Server::~Server() { Stop(); }

void Server::Start() {
  auto& s = *impl_;
  tcp::endpoint ep(asio::ip::make_address(s.opt.host), s.opt.port);
  s.acceptor.open(ep.protocol());
  s.acceptor.set_option(asio::socket_base::reuse_address(true));
  s.acceptor.bind(ep);
  s.acceptor.listen(asio::socket_base::max_listen_connections);
  s.bound_port = s.acceptor.local_endpoint().port();
  {
    std::lock_guard lock(s.mu);
    s.accepting = true;
  }
  s.Accept();
}

uint16_t Server::port() const { return impl_->bound_port; }

void Server::Stop() {
  auto& s = *impl_;
  if (s.stopping.exchange(true)) return;
  const auto deadline = Clock::now() + s.opt.shutdown_timeout;
  asio::post(s.acceptor.get_executor(), [&s] {
    boost::system::error_code ec;
    s.acceptor.close(ec);
  });
  for (auto& c : s.LiveConnections()) c->Close(false);
  // Running requests get most of the grace; what still runs then is given up, so that its waits
  // end and the process can stop in time.
  const auto give_up = deadline - std::min<Clock::duration>(std::chrono::seconds(1), s.opt.shutdown_timeout / 5);
  {
    std::unique_lock lock(s.mu);
    s.cv.wait_until(lock, give_up, [&s] { return s.conns.empty() && s.running.empty(); });
  }
  s.AbandonRunning();
  s.runtime.AbandonAll();  // audit events and whatever else still runs: lost, as at any exit
  for (auto& c : s.LiveConnections()) c->Close(true);
  // Requests past their answer and audit events still running get the rest of the grace.
  s.runtime.Drain(deadline);
  {
    std::unique_lock lock(s.mu);
    s.cv.wait(lock, [&s] { return !s.accepting; });
    s.stopped = true;
  }
  s.cv.notify_all();
}

void Server::Wait() {
  auto& s = *impl_;
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&s] { return s.stopped; });
}

}  // namespace ubff::http
