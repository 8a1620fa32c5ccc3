/*
 * Drives one connection as a chain of callbacks: wait for bytes, read the header, route it, read
 * the body, run the handler, write the answer, then start again or close. Each pending callback
 * holds a shared pointer, so the object lives while work is outstanding and unregisters when the
 * last one goes. The path, route, version and keep-alive flag describe the current request, which
 * is why the next read starts only after the answer is done.
 */
#include "http/connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "http/exchange.h"
#include "http/plain_answers.h"

namespace ubff::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// The timers are built from the member strand_, since the parameter has been moved from; strand_
// must stay declared before them.
Connection::Connection(std::shared_ptr<ServerState> srv, rt::Executor strand, tcp::socket socket)
    : srv_(std::move(srv)), strand_(std::move(strand)), stream_(std::move(socket)), timer_(strand_), read_timer_(strand_) {
  beast::error_code ec;
  auto ep = stream_.socket().remote_endpoint(ec);
  // The peer may have gone already; the address then stays empty.
  if (!ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
}

Connection::~Connection() { srv_->Unregister(this); }

void Connection::Start(bool reject) {
  // Needs a shared pointer to own the object, so this cannot move into the constructor. The server
  // gets a weak one.
  srv_->Register(this, weak_from_this());
  asio::dispatch(strand_, [self = shared_from_this(), reject] {
    if (!reject) return self->Read();
    self->keep_alive_ = false;
    self->Write(PlainAnswer(503, "too many connections"), {"-", "-", {}, Clock::now()});
  });
}

void Connection::Close(bool force) {
  // Posted because reading_ may only be touched on the strand.
  asio::post(strand_, [self = shared_from_this(), force] {
    if (self->reading_ || force) self->Shut();
  });
}

void Connection::Read() {
  if (srv_->stopping) return Shut();
  // A parser serves one message, while buffer_ keeps bytes already received of the next.
  parser_.emplace();
  parser_->body_limit(srv_->opt.max_bytes);
  parser_->header_limit(static_cast<std::uint32_t>(srv_->opt.header_limit));
  reading_ = true;
  if (buffer_.size() > 0) return ReadHeader();  // the next request is here already
  // Idle between requests: wait for the first byte of the next one, at most the idle timeout;
  // from that byte on the header has its own, shorter, time.
  const uint64_t gen = ++read_gen_;
  // Cancelling cannot recall a timer handler that is already queued with success. The generation
  // number lets such a late handler see that its wait is over.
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

void Connection::ReadHeader() {
  const uint64_t gen = ++read_gen_;
  header_timed_out_ = false;
  read_timer_.expires_after(srv_->opt.header_timeout);
  read_timer_.async_wait([self = shared_from_this(), gen](beast::error_code ec) {
    if (ec || gen != self->read_gen_) return;
    self->header_timed_out_ = true;
    beast::error_code ignored;
    // Cancels the read but keeps the socket open, so that the 408 can still be written.
    self->stream_.socket().cancel(ignored);
  });
  bhttp::async_read_header(stream_, buffer_, *parser_, beast::bind_front_handler(&Connection::OnHeader, shared_from_this()));
}

void Connection::OnHeader(beast::error_code ec, std::size_t) {
  ++read_gen_;
  read_timer_.cancel();
  reading_ = false;  // a request has begun: a stop lets it finish
  AccessInfo info{"-", "-", {}, Clock::now()};
  // Tested before ec, because the cancelled read also arrives as an error.
  if (header_timed_out_) return Refuse(408, "request header timed out", info);
  if (ec) return OnRead(ec, 0);
  const auto& head = parser_->get();
  if (static_cast<size_t>(std::distance(head.begin(), head.end())) > srv_->opt.max_header_fields)
    return Refuse(431, "request header fields too large", info);
  // A body framed by anything but chunked, last, cannot be told from the next request.
  if (head.find(bhttp::field::transfer_encoding) != head.end() && !parser_->chunked())
    return Refuse(400, "bad request", info);
  std::string_view target = head.target();
  // The query is cut off first, so its characters take no part in routing.
  path_ = CleanPath(target.substr(0, target.find('?')));
  match_ = srv_->router->Find(head.method_string(), path_);
  if (match_.route && match_.route->stream) {
    // Its handler reads the body itself, as it needs it.
    keep_alive_ = parser_->keep_alive();
    version_ = head.version();
    // Copies the head now: it lives in the parser, which is moved into the exchange next.
    Request req = RequestOf(head);
    auto exchange = std::make_shared<Exchange>(stream_, buffer_, std::move(*parser_), *srv_);
    parser_.reset();
    return Run(std::move(req), Clock::now(), std::move(exchange));
  }
  // A request without a body is complete with its header.
  if (parser_->is_done()) return Dispatch(parser_->release());
  // One deadline for the whole body; arriving data does not extend it.
  stream_.expires_after(srv_->opt.idle_timeout);
  bhttp::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Connection::OnRead, shared_from_this()));
}

void Connection::OnRead(beast::error_code ec, std::size_t) {
  reading_ = false;
  // The deadline would otherwise stay on the stream and fail a later operation.
  stream_.expires_never();
  if (ec) {
    if (auto r = RefusalOf(ec)) return Refuse(r->status, std::move(r->text), {"-", "-", {}, Clock::now()});
    return Shut();
  }
  Dispatch(parser_->release());
}

void Connection::Refuse(int status, std::string text, AccessInfo info) {
  reading_ = false;
  keep_alive_ = false;
  Write(PlainAnswer(status, std::move(text)), std::move(info));
}

// Expects path_ to be set by OnHeader. For the target /a?b=1 the query is b=1, without the
// question mark.
Request Connection::RequestOf(const bhttp::request_header<>& head) const {
  Request req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  req.path = path_;
  if (auto q = req.target.find('?'); q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& f : head) req.headers.Add(std::string(f.name_string()), std::string(f.value()));
  req.remote_addr = remote_;
  req.ctx.trace = tracing::FromHeaders(req.headers.Get("traceparent"), req.headers.Get("tracestate"));
  return req;
}

void Connection::Dispatch(bhttp::request<bhttp::string_body> raw) {
  // Taken after the body has arrived, so neither the time-out nor the logged duration includes
  // reading it.
  const auto start = Clock::now();
  keep_alive_ = raw.keep_alive();
  version_ = raw.version();
  Request req = RequestOf(raw);
  req.body = std::move(raw.body());
  Run(std::move(req), start, nullptr);
}

void Connection::Write(Response resp, AccessInfo info) {
  // Shared with the callback below, because the message must outlive the asynchronous write.
  auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(resp.status), version_);
  // insert keeps repeated names, such as several Set-Cookie fields, where set would replace them.
  for (const auto& f : resp.headers.fields()) res->insert(f.name, f.value);
  res->body() = std::move(resp.body);
  res->keep_alive(keep_alive_ && !srv_->stopping);
  // Derives the Content-Length from the body, so the body must be in place.
  res->prepare_payload();
  // An answer given before a request was read belongs to a trace of its own.
  if (info.trace.trace_id.empty()) info.trace = tracing::NewTrace();
  res->set("traceresponse", tracing::Traceresponse(info.trace));
  srv_->Answered(info, resp.status);
  stream_.expires_after(srv_->opt.write_timeout);
  bhttp::async_write(stream_, *res,
                     [self = shared_from_this(), res, after = std::move(resp.after_write)](beast::error_code ec, std::size_t) {
                       self->stream_.expires_never();
                       // Runs even when the write failed, and on its own strand, so the next
                       // request need not wait for it.
                       if (after) rt::SpawnOn(self->srv_->runtime, rt::NewStrand(self->srv_->runtime), "after answer", after);
                       // Asks the sent message, so the loop does what the client was told.
                       self->Next(!ec && res->keep_alive());
                     });
}

void Connection::Next(bool keep_alive) {
  if (!keep_alive) return Shut();
  if (watching_peer_) {
    beast::error_code ignored;
    // Ends the peer watch of the finished request before the same socket is waited on again.
    stream_.socket().cancel(ignored);
  }
  Read();
}

// Errors are ignored, as the socket may be closed already. Closing completes the pending waits
// with an error, which lets go of their shared pointers.
void Connection::Shut() {
  read_timer_.cancel();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.socket().close(ec);
}

}  // namespace ubff::http
