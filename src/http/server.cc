#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/context/fiber.hpp>  // forced_unwind, from whichever context backend is in use

#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <sys/socket.h>
#include <cerrno>

#include "base/log.h"
#include "http/trace.h"
#include "rt/asio_runtime.h"

namespace ubff::http {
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

struct AccessInfo {
  std::string method;
  std::string path;
  std::string trace;
  Clock::time_point start;
};

// The answer a request gets when its body cannot be read: past the size limit, or malformed.
// Nothing when the client simply went away.
struct Refusal {
  int status;
  std::string text;
};
std::optional<Refusal> RefusalOf(beast::error_code ec) {
  if (ec == bhttp::error::body_limit) return Refusal{413, "request body too large"};
  if (ec == bhttp::error::header_limit) return Refusal{431, "request header fields too large"};
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() && ec != bhttp::error::end_of_stream &&
      ec != bhttp::error::partial_message)
    return Refusal{400, "bad request"};
  return std::nullopt;
}

bool ExpectsContinue(const bhttp::request_header<>& head) {
  return beast::iequals(head[bhttp::field::expect], "100-continue");
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Impl(rt::Runtime& r, ServerOptions o, std::shared_ptr<const Router> routes)
      : runtime(r), opt(std::move(o)), router(std::move(routes)), acceptor(rt::NewStrand(r)) {}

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
  // The requests whose handlers run, so that a stop can give them up.
  uint64_t Running(rt::Abandoned a) {
    std::lock_guard lock(mu);
    running.emplace(++next_request, std::move(a));
    return next_request;
  }
  void Finished(uint64_t id) {
    std::lock_guard lock(mu);
    running.erase(id);
    cv.notify_all();
  }
  void AbandonRunning() {
    std::vector<rt::Abandoned> all;
    {
      std::lock_guard lock(mu);
      for (auto& [_, a] : running) all.push_back(a);
    }
    for (auto& a : all) a.Set();
  }

  std::vector<std::shared_ptr<Connection>> LiveConnections() {
    std::vector<std::shared_ptr<Connection>> live;
    std::lock_guard lock(mu);
    for (auto& [_, w] : conns)
      if (auto c = w.lock()) live.push_back(std::move(c));
    return live;
  }

  rt::Runtime& runtime;
  const ServerOptions opt;
  const std::shared_ptr<const Router> router;
  tcp::acceptor acceptor;  // on a strand of its own: accepting and closing never overlap
  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> conns;
  std::unordered_map<uint64_t, rt::Abandoned> running;
  uint64_t next_request = 0;
  bool accepting = false;
  bool stopped = false;
  std::atomic<bool> stopping{false};
  uint16_t bound_port = 0;
};

// One client connection. Its reads, writes, timers and the coroutine of its current request all
// run on its strand, so its members need no lock.
class Server::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Impl> srv, rt::Executor strand, tcp::socket socket)
      : srv_(std::move(srv)), strand_(std::move(strand)), stream_(std::move(socket)), timer_(strand_), read_timer_(strand_) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
  }
  ~Connection() { srv_->Unregister(this); }

  void Start(bool reject) {
    srv_->Register(this, weak_from_this());
    asio::dispatch(strand_, [self = shared_from_this(), reject] {
      if (!reject) return self->Read();
      self->keep_alive_ = false;
      self->Write(PlainAnswer(503, "too many connections"), {"-", "-", {}, Clock::now()});
    });
  }

  // On stop: an idle connection is closed now; a busy one closes after its answer. `force`
  // closes a busy one too.
  void Close(bool force) {
    asio::post(strand_, [self = shared_from_this(), force] {
      if (self->reading_ || force) self->Shut();
    });
  }

 private:
  // A streaming route's exchange with the connection: the body read in pieces through a parser
  // of its own, the answer written in chunks. Used from the request's coroutine, which runs on
  // the connection's strand like everything else here; each read and write suspends it.
  class Exchange final : public Stream {
   public:
    Exchange(Connection& c, bhttp::request_parser<bhttp::string_body>&& header_read)
        : c_(c), expects_continue_(ExpectsContinue(header_read.get())), parser_(std::move(header_read)) {}

    rt::Fiber fiber;  // the request's coroutine, set when it starts

    Result<size_t> Read(std::span<char> into) override {
      if (broken_) return Fail(Error::Plain(*broken_));
      if (expects_continue_ && !parser_.is_done()) {
        // The client waits for this before it sends the body.
        expects_continue_ = false;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (auto ec = Send(asio::const_buffer(kContinue.data(), kContinue.size()))) return Fail(Error::Plain(Broke(ec)));
      }
      auto& body = parser_.get().body();
      size_t got = 0;
      while (got < into.size() && !parser_.is_done()) {
        body.data = into.data() + got;
        body.size = into.size() - got;
        const auto ec = Await([&](auto done) { bhttp::async_read(c_.stream_, c_.buffer_, parser_, std::move(done)); });
        got = into.size() - body.size;
        body.data = nullptr;
        if (ec && ec != bhttp::error::need_buffer) return Fail(Error::Plain(Broke(ec)));
      }
      return got;
    }

    void Head(int status, Headers headers) override {
      status_ = status;
      headers_ = std::move(headers);
    }

    Status Write(std::string_view chunk) override {
      if (chunk.empty()) return {};
      if (auto st = Begin(); !st) return st;
      return Sent(Send(bhttp::make_chunk(asio::const_buffer(chunk.data(), chunk.size()))));
    }

    Status Finish() override {
      if (auto st = Begin(); !st) return st;
      auto st = Sent(Send(bhttp::make_chunk_last()));
      if (st) state_ = State::Finished;
      return st;
    }

    bool Started() const override { return state_ != State::Idle; }
    bool Finished() const { return state_ == State::Finished; }
    // Whether the whole body has been read: only then can the connection take the next request.
    bool BodyRead() const { return parser_.is_done(); }
    bool KeepAlive() const { return keep_alive_; }
    int status() const { return status_; }
    // What the client gets instead of the handler's answer, when the body could not be read.
    const std::optional<Refusal>& refusal() const { return refusal_; }

    // Ends every read and write, those in progress and those to come, with `why`.
    void Break(std::string why) {
      if (!broken_) broken_ = std::move(why);
      beast::error_code ignored;
      c_.stream_.socket().cancel(ignored);
    }

   private:
    enum class State { Idle, Started, Finished };

    // Runs one asynchronous operation, suspending the coroutine until it completes.
    template <class Start>
    beast::error_code Await(Start start) {
      beast::error_code result;
      rt::Suspend(fiber, [&](rt::Resume resume) {
        start([&result, resume = std::move(resume)](beast::error_code ec, std::size_t) {
          result = ec;
          resume();
        });
      });
      return result;
    }

    // A write, given the write timeout.
    template <class Start>
    beast::error_code Written(Start start) {
      c_.stream_.expires_after(c_.srv_->opt.write_timeout);
      auto ec = Await(std::move(start));
      c_.stream_.expires_never();
      return ec;
    }

    template <class Buffers>
    beast::error_code Send(const Buffers& buffers) {
      return Written([&](auto done) { asio::async_write(c_.stream_, buffers, std::move(done)); });
    }

    Status Sent(beast::error_code ec) {
      if (ec) return Fail(Error::Plain(Broke(ec)));
      return {};
    }

    // The head, once, before the first chunk.
    Status Begin() {
      if (broken_) return Fail(Error::Plain(*broken_));
      if (state_ == State::Finished) return Fail(Error::Plain("the answer is already finished"));
      if (state_ == State::Started) return {};
      state_ = State::Started;
      keep_alive_ = c_.keep_alive_ && !c_.srv_->stopping && parser_.is_done();
      bhttp::response<bhttp::empty_body> res(static_cast<bhttp::status>(status_), c_.version_);
      for (const auto& f : headers_.fields()) res.insert(f.name, f.value);
      res.chunked(true);
      if (!keep_alive_) res.keep_alive(false);
      // Each chunk goes out as it is written, not held back for the next.
      beast::error_code ignored;
      c_.stream_.socket().set_option(tcp::no_delay(true), ignored);
      bhttp::response_serializer<bhttp::empty_body> sr(res);
      return Sent(Written([&](auto done) { bhttp::async_write_header(c_.stream_, sr, std::move(done)); }));
    }

    // Why the exchange cannot go on after `ec`; the connection is done with.
    std::string Broke(beast::error_code ec) {
      if (!broken_) {
        refusal_ = RefusalOf(ec);
        broken_ = refusal_ ? refusal_->text : ec.message();
      }
      return *broken_;
    }

    Connection& c_;
    bool expects_continue_;
    bhttp::request_parser<bhttp::buffer_body> parser_;
    int status_ = 200;
    Headers headers_;
    State state_ = State::Idle;
    bool keep_alive_ = false;
    std::optional<std::string> broken_;
    std::optional<Refusal> refusal_;
  };

  // Whether the request of this turn has been answered (by its handler or by the time-out).
  struct Turn {
    bool answered = false;
    std::shared_ptr<Exchange> exchange;  // a streaming route's
  };

  void Read() {
    if (srv_->stopping) return Shut();
    parser_.emplace();
    parser_->body_limit(srv_->opt.max_bytes);
    parser_->header_limit(static_cast<std::uint32_t>(srv_->opt.header_limit));
    reading_ = true;
    if (buffer_.size() > 0) return ReadHeader();  // the next request is here already
    // Idle between requests: wait for the first byte of the next one, at most the idle timeout;
    // from that byte on the header has its own, shorter, time.
    const uint64_t gen = ++read_gen_;
    read_timer_.expires_after(srv_->opt.idle_timeout);
    read_timer_.async_wait([self = shared_from_this(), gen](beast::error_code ec) {
      if (!ec && gen == self->read_gen_) self->Shut();
    });
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), gen](beast::error_code ec) {
      if (gen != self->read_gen_) return;
      ++self->read_gen_;
      self->read_timer_.cancel();
      if (ec) return self->Shut();
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    const uint64_t gen = ++read_gen_;
    header_timed_out_ = false;
    read_timer_.expires_after(srv_->opt.header_timeout);
    read_timer_.async_wait([self = shared_from_this(), gen](beast::error_code ec) {
      if (ec || gen != self->read_gen_) return;
      self->header_timed_out_ = true;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Connection::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code ec, std::size_t) {
    ++read_gen_;
    read_timer_.cancel();
    reading_ = false;  // a request has begun: a stop lets it finish
    AccessInfo info{"-", "-", {}, Clock::now()};
    if (header_timed_out_) return Refuse(408, "request header timed out", info);
    if (ec) return OnRead(ec, 0);
    const auto& head = parser_->get();
    if (static_cast<size_t>(std::distance(head.begin(), head.end())) > srv_->opt.max_header_fields)
      return Refuse(431, "request header fields too large", info);
    // A body framed by anything but chunked, last, cannot be told from the next request.
    if (head.find(bhttp::field::transfer_encoding) != head.end() && !parser_->chunked())
      return Refuse(400, "bad request", info);
    std::string_view target = head.target();
    path_ = CleanPath(target.substr(0, target.find('?')));
    match_ = srv_->router->Find(head.method_string(), path_);
    if (match_.route && match_.route->stream) {
      // Its handler reads the body itself, as it needs it.
      keep_alive_ = parser_->keep_alive();
      version_ = head.version();
      Request req = RequestOf(head);
      auto exchange = std::make_shared<Exchange>(*this, std::move(*parser_));
      parser_.reset();
      return Run(std::move(req), Clock::now(), std::move(exchange));
    }
    if (parser_->is_done()) return Dispatch(parser_->release());
    stream_.expires_after(srv_->opt.idle_timeout);
    bhttp::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Connection::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    reading_ = false;
    stream_.expires_never();
    if (ec) {
      if (auto r = RefusalOf(ec)) return Refuse(r->status, std::move(r->text), {"-", "-", {}, Clock::now()});
      return Shut();
    }
    Dispatch(parser_->release());
  }

  // An answer that ends the connection.
  void Refuse(int status, std::string text, AccessInfo info) {
    reading_ = false;
    keep_alive_ = false;
    Write(PlainAnswer(status, std::move(text)), std::move(info));
  }

  // The request without its body, on the path it was routed by.
  Request RequestOf(const bhttp::request_header<>& head) const {
    Request req;
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    req.path = path_;
    if (auto q = req.target.find('?'); q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& f : head) req.headers.Add(std::string(f.name_string()), std::string(f.value()));
    req.remote_addr = remote_;
    auto ids = TraceFromHeader(req.headers.Get("traceparent"));
    req.ctx.trace_id = std::move(ids.trace_id);
    req.ctx.span_id = std::move(ids.span_id);
    return req;
  }

  void Dispatch(bhttp::request<bhttp::string_body> raw) {
    const auto start = Clock::now();
    keep_alive_ = raw.keep_alive();
    version_ = raw.version();
    Request req = RequestOf(raw);
    req.body = std::move(raw.body());
    Run(std::move(req), start, nullptr);
  }

  void Run(Request req, Clock::time_point start, std::shared_ptr<Exchange> exchange) {
    AccessInfo info{req.method, req.path, req.ctx.trace_id, start};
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

  // The answer of a streaming route: its chunked answer when it began one (cut off unless
  // finished), else its Response, or the refusal its body earned.
  void EndExchange(const Exchange& exchange, Response resp, AccessInfo info) {
    if (exchange.Started()) {
      LogAccess(info, exchange.status());
      if (resp.after_write) rt::SpawnOn(srv_->runtime, rt::NewStrand(srv_->runtime), "after answer", std::move(resp.after_write));
      if (!exchange.Finished()) {
        logging::Write(logging::Level::Error, "streamed answer cut off", {{"method", info.method}, {"path", info.path}}, info.trace);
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
  void WatchPeer(const rt::Abandoned& abandoned) {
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

  Response Handle(const Route& route, Request& req, const AccessInfo& info) {
    try {
      Response resp;
      route.handler(req, resp);
      return resp;
    } catch (const boost::context::detail::forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      logging::Write(logging::Level::Error, "handler failed", {{"handler", route.name}, {"error", e.what()}}, info.trace);
    } catch (...) {
      logging::Write(logging::Level::Error, "handler failed", {{"handler", route.name}}, info.trace);
    }
    return PlainAnswer(500, "internal server error");
  }

  void TimedOut(Turn& turn, AccessInfo info) {
    turn.answered = true;
    timer_.cancel();
    logging::Write(logging::Level::Error, "request timed out", {{"method", info.method}, {"path", info.path}}, info.trace);
    if (auto& exchange = turn.exchange) {
      exchange->Break("request timed out");
      // A chunked answer under way can only be cut off.
      if (exchange->Started()) return Shut();
      if (!exchange->BodyRead()) keep_alive_ = false;
    }
    Write(PlainAnswer(503, "request timed out"), std::move(info));
  }

  void LogAccess(const AccessInfo& info, int status) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - info.start).count();
    logging::Write(logging::Level::Info, "access",
                   {{"method", info.method}, {"path", info.path}, {"status", std::to_string(status)},
                    {"duration", fmt::format("{:.3f}ms", static_cast<double>(us) / 1000.0)}},
                   info.trace);
  }

  void Write(Response resp, AccessInfo info) {
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(resp.status), version_);
    for (const auto& f : resp.headers.fields()) res->insert(f.name, f.value);
    res->body() = std::move(resp.body);
    res->keep_alive(keep_alive_ && !srv_->stopping);
    res->prepare_payload();
    LogAccess(info, resp.status);
    stream_.expires_after(srv_->opt.write_timeout);
    bhttp::async_write(stream_, *res,
                       [self = shared_from_this(), res, after = std::move(resp.after_write)](beast::error_code ec, std::size_t) {
                         self->stream_.expires_never();
                         if (after) rt::SpawnOn(self->srv_->runtime, rt::NewStrand(self->srv_->runtime), "after answer", after);
                         self->Next(!ec && res->keep_alive());
                       });
  }

  // After a complete answer: the next request, or the end of the connection.
  void Next(bool keep_alive) {
    if (!keep_alive) return Shut();
    if (watching_peer_) {
      beast::error_code ignored;
      stream_.socket().cancel(ignored);
    }
    Read();
  }

  void Shut() {
    read_timer_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  std::shared_ptr<Impl> srv_;
  rt::Executor strand_;
  beast::tcp_stream stream_;
  asio::steady_timer timer_;       // the request's time-out
  asio::steady_timer read_timer_;  // idle and header read limits
  uint64_t read_gen_ = 0;          // which read the read timer belongs to
  bool header_timed_out_ = false;
  bool watching_peer_ = false;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string path_;      // the cleaned path of the current request
  Router::Match match_;   // its route
  std::string remote_;
  bool keep_alive_ = true;
  bool reading_ = false;
  unsigned version_ = 11;
};

void Server::Impl::Accept() {
  auto strand = rt::NewStrand(runtime);
  acceptor.async_accept(strand, [self = shared_from_this(), strand](beast::error_code ec, tcp::socket socket) {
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
    beast::error_code ec;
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
