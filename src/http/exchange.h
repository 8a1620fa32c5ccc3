// A streaming route's exchange with its connection: the body read in pieces through a parser of
// its own, the answer written in chunks. Used from the request's coroutine, which runs on the
// connection's strand like everything else of the connection; each read and write suspends it.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string>

#include "http/message.h"
#include "http/plain_answers.h"
#include "http/server_state.h"

namespace ubff::http {

class Exchange final : public Stream {
 public:
  // Takes over the parser that has read the request's header; the connection's stream and read
  // buffer stay the connection's.
  Exchange(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
           boost::beast::http::request_parser<boost::beast::http::string_body>&& header_read, const ServerState& server);

  rt::Fiber fiber;  // the request's coroutine, set when it starts
  std::string traceresponse;  // the header the answer's head carries

  Result<size_t> Read(std::span<char> into) override;
  void Head(int status, Headers headers) override;
  Status Write(std::string_view chunk) override;
  Status Finish() override;
  bool Started() const override { return state_ != State::Idle; }

  bool Finished() const { return state_ == State::Finished; }
  // Whether the whole body has been read: only then can the connection take the next request.
  bool BodyRead() const { return parser_.is_done(); }
  bool KeepAlive() const { return keep_alive_; }
  int status() const { return status_; }
  // What the client gets instead of the handler's answer, when the body could not be read.
  const std::optional<Refusal>& refusal() const { return refusal_; }

  // Ends every read and write, those in progress and those to come, with `why`.
  void Break(std::string why);

 private:
  enum class State { Idle, Started, Finished };

  // Runs one asynchronous operation, suspending the coroutine until it completes.
  template <class Start>
  boost::beast::error_code Await(Start start);
  // A write, given the write timeout.
  template <class Start>
  boost::beast::error_code Written(Start start);
  template <class Buffers>
  boost::beast::error_code Send(const Buffers& buffers);
  Status Sent(boost::beast::error_code ec);
  // The head, once, before the first chunk.
  Status Begin();
  // Why the exchange cannot go on after `ec`; the connection is done with.
  std::string Broke(boost::beast::error_code ec);

  boost::beast::tcp_stream& stream_;
  boost::beast::flat_buffer& buffer_;
  const ServerState& server_;
  bool expects_continue_;
  boost::beast::http::request_parser<boost::beast::http::buffer_body> parser_;
  int status_ = 200;
  Headers headers_;
  State state_ = State::Idle;
  bool keep_alive_ = false;
  std::optional<std::string> broken_;
  std::optional<Refusal> refusal_;
};

}  // namespace ubff::http
