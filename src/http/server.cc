#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>

#include "base/log.h"
#include "http/trace.h"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

Response PlainAnswer(int status, std::string text) {
  Response r;
  r.SetBody(status, std::string(kTextContentType), std::move(text));
  return r;
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions o, std::shared_ptr<const Router> r)
      : opt(std::move(o)), router(std::move(r)), ioc(opt.io_threads), acceptor(ioc), workers(static_cast<std::size_t>(opt.workers)) {}

  class Connection;

  void Accept();
  void Register(Connection* c, std::weak_ptr<Connection> w) {
    std::lock_guard lock(mu);
    conns[c] = std::move(w);
  }
  void Unregister(Connection* c) {
    std::lock_guard lock(mu);
    conns.erase(c);
    cv.notify_all();
  }

  // Declared before the I/O context: connections still queued there unregister when it goes.
  ServerOptions opt;
  std::shared_ptr<const Router> router;
  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> conns;
  bool stopped = false;
  std::atomic<bool> stopping{false};
  uint16_t bound_port = 0;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  asio::thread_pool workers;
  std::vector<std::thread> threads;
};

class Server::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& srv, tcp::socket socket) : srv_(srv), stream_(std::move(socket)), timer_(stream_.get_executor()) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
  }
  ~Connection() { srv_.Unregister(this); }

  void Start(bool reject) {
    srv_.Register(this, weak_from_this());
    if (reject) {
      keep_alive_ = false;
      Write(PlainAnswer(503, "too many connections"), {"-", "-", {}, Clock::now()});
      return;
    }
    asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Connection::Read, shared_from_this()));
  }

  // Called on stop: an idle connection is closed now; a busy one closes after its answer.
  void CloseIfIdle() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->reading_) {
        beast::error_code ec;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        self->stream_.socket().close(ec);
      }
    });
  }

 private:
  struct AccessInfo {
    std::string method;
    std::string path;
    std::string trace;
    Clock::time_point start;
  };
  struct Pending {
    std::atomic<bool> answered{false};
  };

  void Read() {
    if (srv_.stopping) return Close();
    parser_.emplace();
    parser_->body_limit(srv_.opt.max_bytes);
    parser_->header_limit(static_cast<std::uint32_t>(srv_.opt.header_limit));
    stream_.expires_after(srv_.opt.idle_timeout);
    reading_ = true;
    bhttp::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Connection::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    reading_ = false;
    stream_.expires_never();
    if (ec) {
      keep_alive_ = false;
      AccessInfo info{"-", "-", {}, Clock::now()};
      if (ec == bhttp::error::body_limit) return Write(PlainAnswer(413, "request body too large"), info);
      if (ec == bhttp::error::header_limit) return Write(PlainAnswer(431, "request header fields too large"), info);
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() && ec != bhttp::error::end_of_stream &&
          ec != bhttp::error::partial_message)
        return Write(PlainAnswer(400, "bad request"), info);
      return Close();
    }
    Dispatch(parser_->release());
  }

  void Dispatch(bhttp::request<bhttp::string_body> raw) {
    auto start = Clock::now();
    keep_alive_ = raw.keep_alive();
    version_ = raw.version();

    Request req;
    req.method = std::string(raw.method_string());
    req.target = std::string(raw.target());
    std::string_view target = req.target;
    auto q = target.find('?');
    req.path = CleanPath(target.substr(0, q));
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
    for (const auto& f : raw) req.headers.Add(std::string(f.name_string()), std::string(f.value()));
    req.body = std::move(raw.body());
    req.remote_addr = remote_;
    StartTrace(req);

    AccessInfo info{req.method, req.path, req.ctx.trace_id, start};
    auto match = srv_.router->Find(req.method, req.path);
    if (!match.route) {
      if (match.allow.empty()) return Write(PlainAnswer(404, "404 page not found"), std::move(info));
      auto r = PlainAnswer(405, "405 method not allowed");
      r.headers.Set("Allow", match.allow);
      return Write(std::move(r), std::move(info));
    }

    req.ctx.deadline = start + srv_.opt.timeout;
    auto pending = std::make_shared<Pending>();
    timer_.expires_after(srv_.opt.timeout);
    timer_.async_wait([self = shared_from_this(), pending, info](beast::error_code e) mutable {
      if (e || pending->answered.exchange(true)) return;
      logging::Write(logging::Level::Error, "request timed out", {{"method", info.method}, {"path", info.path}}, info.trace);
      self->Write(PlainAnswer(503, "request timed out"), std::move(info));
    });
    const Route* route = match.route;
    asio::post(srv_.workers, [self = shared_from_this(), pending, route, info, req = std::move(req)]() mutable {
      Response resp;
      try {
        route->handler(req, resp);
      } catch (const std::exception& e) {
        logging::Write(logging::Level::Error, "handler failed", {{"handler", route->name}, {"error", e.what()}}, info.trace);
        resp = PlainAnswer(500, "internal server error");
      } catch (...) {
        logging::Write(logging::Level::Error, "handler failed", {{"handler", route->name}}, info.trace);
        resp = PlainAnswer(500, "internal server error");
      }
      if (pending->answered.exchange(true)) {
        // Answered already (timed out): what the operation did is still recorded.
        if (resp.after_write) resp.after_write();
        return;
      }
      asio::post(self->stream_.get_executor(), [self, info = std::move(info), resp = std::move(resp)]() mutable {
        self->timer_.cancel();
        self->Write(std::move(resp), std::move(info));
      });
    });
  }

  void Write(Response resp, AccessInfo info) {
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(resp.status), version_);
    for (const auto& f : resp.headers.fields()) res->insert(f.name, f.value);
    res->body() = std::move(resp.body);
    res->keep_alive(keep_alive_ && !srv_.stopping);
    res->prepare_payload();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - info.start).count();
    logging::Write(logging::Level::Info, "access",
                   {{"method", info.method}, {"path", info.path}, {"status", std::to_string(resp.status)},
                    {"duration", fmt::format("{:.3f}ms", static_cast<double>(us) / 1000.0)}},
                   info.trace);
    bhttp::async_write(stream_, *res,
                       [self = shared_from_this(), res, after = std::move(resp.after_write)](beast::error_code ec, std::size_t) {
                         if (after) asio::post(self->srv_.workers, after);
                         if (ec || !res->keep_alive()) return self->Close();
                         self->Read();
                       });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  void StartTrace(Request& req) {
    auto ids = TraceFromHeader(req.headers.Get("traceparent"));
    req.ctx.trace_id = std::move(ids.trace_id);
    req.ctx.span_id = std::move(ids.span_id);
  }

  Impl& srv_;
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string remote_;
  bool keep_alive_ = true;
  bool reading_ = false;
  unsigned version_ = 11;
};

void Server::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor.is_open()) return;
      logging::Write(logging::Level::Error, "accept failed", {{"error", ec.message()}});
    } else {
      bool reject;
      {
        std::lock_guard lock(mu);
        reject = conns.size() >= static_cast<size_t>(opt.max_conns);
      }
      std::make_shared<Connection>(*this, std::move(socket))->Start(reject);
    }
    Accept();
  });
}

Server::Server(ServerOptions options, std::shared_ptr<const Router> router)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(router))) {}

Server::~Server() { Stop(); }

void Server::Start() {
  auto& s = *impl_;
  tcp::endpoint ep(asio::ip::make_address(s.opt.host), s.opt.port);
  s.acceptor.open(ep.protocol());
  s.acceptor.set_option(asio::socket_base::reuse_address(true));
  s.acceptor.bind(ep);
  s.acceptor.listen(asio::socket_base::max_listen_connections);
  s.bound_port = s.acceptor.local_endpoint().port();
  s.Accept();
  for (int i = 0; i < std::max(1, s.opt.io_threads); ++i) s.threads.emplace_back([&s] { s.ioc.run(); });
}

uint16_t Server::port() const { return impl_->bound_port; }

void Server::Stop() {
  auto& s = *impl_;
  if (s.stopping.exchange(true)) return;
  asio::post(s.ioc, [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
  });
  std::vector<std::shared_ptr<Impl::Connection>> live;
  {
    std::lock_guard lock(s.mu);
    for (auto& [_, w] : s.conns)
      if (auto c = w.lock()) live.push_back(std::move(c));
  }
  for (auto& c : live) c->CloseIfIdle();
  live.clear();
  {
    std::unique_lock lock(s.mu);
    s.cv.wait_for(lock, s.opt.shutdown_timeout, [&s] { return s.conns.empty(); });
  }
  s.ioc.stop();
  for (auto& t : s.threads) t.join();
  s.threads.clear();
  s.workers.join();
  {
    std::lock_guard lock(s.mu);
    s.stopped = true;
  }
  s.cv.notify_all();
}

void Server::Wait() {
  auto& s = *impl_;
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&s] { return s.stopped; });
}

}  // namespace http
