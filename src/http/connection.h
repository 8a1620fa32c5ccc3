// One client connection: it reads requests one after the other, runs each one's handler against
// its time-out and writes the answers. Its reads, writes, timers and the coroutine of its current
// request all run on its strand, so its members need no lock.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/access_log.h"
#include "http/message.h"
#include "http/router.h"
#include "http/server_state.h"
#include "rt/asio_runtime.h"

namespace ubff::http {

class Exchange;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ServerState> srv, rt::Executor strand, boost::asio::ip::tcp::socket socket);
  ~Connection();

  // Starts reading requests; `reject` answers 503 and closes instead (too many connections).
  void Start(bool reject);
  // On stop: an idle connection is closed now; a busy one closes after its answer. `force`
  // closes a busy one too.
  void Close(bool force);

 private:
  using Clock = std::chrono::steady_clock;
  struct Turn;

  // The connection loop (connection.cc): a request read, handed to Run, answered, and the next.
  void Read();
  void ReadHeader();
  void OnHeader(boost::beast::error_code ec, std::size_t);
  void OnRead(boost::beast::error_code ec, std::size_t);
  // An answer that ends the connection.
  void Refuse(int status, std::string text, AccessInfo info);
  // The request without its body, on the path it was routed by.
  Request RequestOf(const boost::beast::http::request_header<>& head) const;
  void Dispatch(boost::beast::http::request<boost::beast::http::string_body> raw);
  void Write(Response resp, AccessInfo info);
  // After a complete answer: the next request, or the end of the connection.
  void Next(bool keep_alive);
  void Shut();

  // A request's run (deadline_race.cc): its handler races the time-out, and a client that goes
  // away gives it up.
  void Run(Request req, Clock::time_point start, std::shared_ptr<Exchange> exchange);
  // The answer of a streaming route: its chunked answer when it began one (cut off unless
  // finished), else its Response, or the refusal its body earned.
  void EndExchange(const Exchange& exchange, Response resp, AccessInfo info);
  void WatchPeer(const rt::Abandoned& abandoned);
  Response Handle(const Route& route, Request& req, const AccessInfo& info);
  void TimedOut(Turn& turn, AccessInfo info);

  std::shared_ptr<ServerState> srv_;
  rt::Executor strand_;
  boost::beast::tcp_stream stream_;
  boost::asio::steady_timer timer_;       // the request's time-out
  boost::asio::steady_timer read_timer_;  // idle and header read limits
  uint64_t read_gen_ = 0;                 // which read the read timer belongs to
  bool header_timed_out_ = false;
  bool watching_peer_ = false;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::string path_;     // the cleaned path of the current request
  Router::Match match_;  // its route
  std::string remote_;
  bool keep_alive_ = true;
  bool reading_ = false;
  unsigned version_ = 11;
};

}  // namespace ubff::http
