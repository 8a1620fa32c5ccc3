/*
 * Carries a streaming route's body and chunked answer over asynchronous Beast operations that read
 * like blocking calls: each one starts, suspends the request's coroutine and returns its error
 * code. Write and Finish both pass through Begin, which sends the head once and moves the state
 * from Idle to Started; a successful Finish moves it to Finished. The first failure is kept in
 * broken_, and later reads and non-empty writes fail with that text.
 */
#include "http/exchange.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

namespace ubff::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

bool ExpectsContinue(const bhttp::request_header<>& head) {
  return beast::iequals(head[bhttp::field::expect], "100-continue");
}

}  // namespace

// The expect flag is declared before the parser, so the header is examined before it is moved
// from. Beast permits this change of body type only while no body has been parsed.
Exchange::Exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                   bhttp::request_parser<bhttp::string_body>&& header_read, const ServerState& server)
    : stream_(stream),
      buffer_(buffer),
      server_(server),
      expects_continue_(ExpectsContinue(header_read.get())),
      parser_(std::move(header_read)) {}

template <class Start>
beast::error_code Exchange::Await(Start start) {
  beast::error_code result;
  // The handler writes into a local of the suspended coroutine, which stays alive because the
  // coroutine goes on only after resume().
  rt::Suspend(fiber, [&](rt::Resume resume) {
    start([&result, resume = std::move(resume)](beast::error_code ec, std::size_t) {
      result = ec;
      resume();
    });
  });
  return result;
}

template <class Start>
beast::error_code Exchange::Written(Start start) {
  stream_.expires_after(server_.opt.write_timeout);
  auto ec = Await(std::move(start));
  // Disarmed again so that the handler's own work and its body reads between writes don't run into
  // the write deadline.
  stream_.expires_never();
  return ec;
}

template <class Buffers>
beast::error_code Exchange::Send(const Buffers& buffers) {
  return Written([&](auto done) { asio::async_write(stream_, buffers, std::move(done)); });
}

Status Exchange::Sent(beast::error_code ec) {
  if (ec) return Fail(Error::Plain(Broke(ec)));
  return {};
}

Result<size_t> Exchange::Read(std::span<char> into) {
  if (broken_) return Fail(Error::Plain(*broken_));
  // Sent at most once, and skipped when the parser already has the whole request.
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
    const auto ec = Await([&](auto done) { bhttp::async_read(stream_, buffer_, parser_, std::move(done)); });
    // The parser leaves the unused room in body.size: with room for 100 bytes and a body of 40, 60
    // remain and got becomes 40.
    got = into.size() - body.size;
    body.data = nullptr;
    // need_buffer only says that the caller's span is full, which ends the loop normally.
    if (ec && ec != bhttp::error::need_buffer) return Fail(Error::Plain(Broke(ec)));
  }
  return got;
}

void Exchange::Head(int status, Headers headers) {
  status_ = status;
  headers_ = std::move(headers);
}

Status Exchange::Write(std::string_view chunk) {
  // In chunked coding a chunk of size zero ends the body, so an empty one must not go out.
  if (chunk.empty()) return {};
  if (auto st = Begin(); !st) return st;
  return Sent(Send(bhttp::make_chunk(asio::const_buffer(chunk.data(), chunk.size()))));
}

Status Exchange::Finish() {
  if (auto st = Begin(); !st) return st;
  auto st = Sent(Send(bhttp::make_chunk_last()));
  if (st) state_ = State::Finished;
  return st;
}

void Exchange::Break(std::string why) {
  // The reason is stored before cancelling, so the aborted operation, passing through Broke,
  // reports `why` and sets no refusal.
  if (!broken_) broken_ = std::move(why);
  beast::error_code ignored;
  stream_.socket().cancel(ignored);
}

Status Exchange::Begin() {
  if (broken_) return Fail(Error::Plain(*broken_));
  if (state_ == State::Finished) return Fail(Error::Plain("the answer is already finished"));
  if (state_ == State::Started) return {};
  // Set before sending: even a head that failed halfway may have reached the client.
  state_ = State::Started;
  // The connection keeps alive what the request's header asked for, unless the server stops or
  // the body was left unread.
  keep_alive_ = parser_.keep_alive() && !server_.stopping && parser_.is_done();
  bhttp::response<bhttp::empty_body> res(static_cast<bhttp::status>(status_), parser_.get().version());
  // insert keeps repeated fields of one name, while set below replaces whatever the handler gave
  // for that name.
  for (const auto& f : headers_.fields()) res.insert(f.name, f.value);
  res.set("traceresponse", traceresponse);
  res.chunked(true);
  if (!keep_alive_) res.keep_alive(false);
  // Each chunk goes out as it is written, not held back for the next.
  beast::error_code ignored;
  stream_.socket().set_option(tcp::no_delay(true), ignored);
  bhttp::response_serializer<bhttp::empty_body> sr(res);
  return Sent(Written([&](auto done) { bhttp::async_write_header(stream_, sr, std::move(done)); }));
}

std::string Exchange::Broke(beast::error_code ec) {
  // Only the first error counts; a body over the limit, for example, leaves a 413 refusal and its
  // text here.
  if (!broken_) {
    refusal_ = RefusalOf(ec);
    broken_ = refusal_ ? refusal_->text : ec.message();
  }
  return *broken_;
}

}  // namespace ubff::http
