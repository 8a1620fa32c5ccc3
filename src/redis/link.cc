#include "redis/link.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <hiredis/hiredis.h>

#include <array>
#include <deque>
#include <new>
#include <optional>

#include "redis/socket.h"
#include "rt/asio_runtime.h"

namespace ubff::redis {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// How long the owner of a link waits for its handlers to finish once it closed it: they only
// have to notice the closed socket and cancelled timer, unless the runtime is stuck.
constexpr auto kCloseGrace = std::chrono::seconds(1);

Reply ToReply(const redisReply& r) {
  Reply out;
  switch (r.type) {
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::String;
      out.str.assign(r.str, r.len);
      break;
    case REDIS_REPLY_STATUS:
      out.type = Reply::Type::Status;
      out.str.assign(r.str, r.len);
      break;
    case REDIS_REPLY_ERROR:
      out.type = Reply::Type::Error;
      out.str.assign(r.str, r.len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::Integer;
      out.integer = r.integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::Array;
      out.elements.reserve(r.elements);
      for (size_t i = 0; i < r.elements; ++i) out.elements.push_back(ToReply(*r.element[i]));
      break;
    default:
      break;  // nil
  }
  return out;
}

// A server that hung up is said so, rather than "End of file".
std::string Reason(const error_code& ec) {
  return ec == asio::error::eof ? std::string("connection closed by the server") : ec.message();
}

Error DialError(std::string_view address, std::string_view reason) {
  return Error::Plain(fmt::format("dial redis server {} failed: {}", address, reason));
}

std::unexpected<Failure> Failed(const Failure& failure) { return std::unexpected(failure); }

}  // namespace

void AppendCommand(std::string& wire, std::span<const std::string_view> argv) {
  std::vector<const char*> args;
  std::vector<size_t> sizes;
  args.reserve(argv.size());
  sizes.reserve(argv.size());
  for (const auto arg : argv) {
    args.push_back(arg.empty() ? "" : arg.data());
    sizes.push_back(arg.size());
  }
  char* raw = nullptr;
  const int size = redisFormatCommandArgv(&raw, static_cast<int>(args.size()), args.data(), sizes.data());
  if (size < 0) throw std::bad_alloc();  // hiredis fails only when it cannot allocate
  const std::unique_ptr<char, decltype(&redisFreeCommand)> command(raw, redisFreeCommand);
  wire.append(command.get(), static_cast<size_t>(size));
}

Error IoError(std::string_view address, std::string_view reason) {
  return Error::Plain(fmt::format("i/o with redis server {} failed: {}", address, reason));
}

class Link::State : public std::enable_shared_from_this<State> {
 public:
  State(rt::Runtime& runtime, LinkOptions options, std::promise<void> gone)
      : gone_{std::move(gone)},
        strand_(rt::NewStrand(runtime)),
        options_(std::move(options)),
        address_(HostPort(options_.endpoint)),
        watchdog_(strand_) {}

  const rt::Executor& strand() const { return strand_; }

  void Enqueue(Batch batch) {
    if (phase_ == Phase::kShut) {
      batch.done.Settle(Failed({Error::Plain("redis client is closed"), false}));
      return;
    }
    queued_.push_back(std::move(batch));
    if (phase_ == Phase::kClosed) {
      Dial();
    } else {
      Flush();
    }
  }

  void Open() {
    if (phase_ == Phase::kClosed) Dial();
  }

  void Shut() {
    FailBatches({Error::Plain("redis client is closed"), false}, true);
    CloseConnection();
    phase_ = Phase::kShut;
    watchdog_.cancel();
  }

 private:
  enum class Phase { kClosed, kConnecting, kHandshaking, kReady, kShut };

  struct Connection : Socket {
    using Socket::Socket;
    bool writing = false;
    size_t handshake_left = 0;
    std::array<char, 16 * 1024> in;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  // A batch written out, waiting for its replies.
  struct Sent {
    rt::Pending<Answer> done;
    size_t expected;
    Clock::time_point at;
    std::vector<Reply> replies;
  };

  // Signals the link's owner once everything else of the state is destroyed: declared first,
  // destroyed last.
  struct Gone {
    std::promise<void> promise;
    ~Gone() { promise.set_value(); }
  };

  void Dial() {
    auto conn = std::make_shared<Connection>(strand_);
    conn_ = conn;
    phase_ = Phase::kConnecting;
    dial_started_ = Clock::now();
    Watch();
    conn->resolver.async_resolve(
        options_.endpoint.host, std::to_string(options_.endpoint.port), tcp::resolver::numeric_service,
        [self = shared_from_this(), conn](const error_code& ec, const tcp::resolver::results_type& results) {
          if (conn != self->conn_) return;
          if (ec) return self->Drop({DialError(self->address_, Reason(ec))});
          self->Connect(conn, results);
        });
  }

  void Connect(const ConnectionPtr& conn, const tcp::resolver::results_type& endpoints) {
    asio::async_connect(conn->socket, endpoints,
                        [self = shared_from_this(), conn](const error_code& ec, const tcp::endpoint&) {
                          if (conn != self->conn_) return;
                          if (ec) return self->Drop({DialError(self->address_, Reason(ec))});
                          self->Connected(conn);
                        });
  }

  void Connected(const ConnectionPtr& conn) {
    error_code ignored;
    // No Nagle delay: a batch goes out at once, not after the replies to the one before. Keep-alive
    // notices a server that vanished while the link was idle.
    conn->socket.set_option(tcp::no_delay(true), ignored);
    conn->socket.set_option(asio::socket_base::keep_alive(true), ignored);
    Read(conn);
    if (options_.handshake_replies == 0) return Ready();
    phase_ = Phase::kHandshaking;
    conn->handshake_left = options_.handshake_replies;
    conn->out = options_.handshake;
    Write(conn);
  }

  void Ready() {
    phase_ = Phase::kReady;
    Flush();
  }

  // Sends everything queued in one write, unless a write is under way: its completion sends
  // what queued up meanwhile.
  void Flush() {
    if (phase_ != Phase::kReady || conn_->writing || queued_.empty()) return;
    const auto now = Clock::now();
    conn_->out.clear();
    for (auto& batch : queued_) {
      if (batch.deadline <= now) {
        // Its caller gave up already: better not run a command it thinks failed.
        batch.done.Settle(Failed({IoError(address_, "i/o timeout")}));
        continue;
      }
      if (conn_->out.empty()) {
        conn_->out = std::move(batch.wire);  // taken over, not copied; a past burst's buffer goes
      } else {
        conn_->out += batch.wire;
      }
      in_flight_.push_back({std::move(batch.done), batch.replies, now, {}});
      in_flight_.back().replies.reserve(batch.replies);
    }
    queued_.clear();
    if (conn_->out.empty()) return;
    Write(conn_);
    Watch();
  }

  void Write(const ConnectionPtr& conn) {
    conn->writing = true;
    asio::async_write(conn->socket, asio::buffer(conn->out),
                      [self = shared_from_this(), conn](const error_code& ec, size_t) {
                        if (conn != self->conn_) return;
                        conn->writing = false;
                        if (ec) return self->Drop({IoError(self->address_, Reason(ec))});
                        self->Flush();
                      });
  }

  void Read(const ConnectionPtr& conn) {
    conn->socket.async_read_some(
        asio::buffer(conn->in), [self = shared_from_this(), conn](const error_code& ec, size_t size) {
          if (conn != self->conn_) return;
          if (ec) return self->Drop({IoError(self->address_, Reason(ec))});
          redisReader* reader = conn->reader.get();
          const auto unreadable = [&] {
            self->Drop({IoError(self->address_, fmt::format("unreadable reply: {}", reader->errstr))});
          };
          if (redisReaderFeed(reader, conn->in.data(), size) != REDIS_OK) return unreadable();
          while (true) {
            void* raw = nullptr;
            if (redisReaderGetReply(reader, &raw) != REDIS_OK) return unreadable();
            if (raw == nullptr) break;
            const std::unique_ptr<redisReply, decltype(&freeReplyObject)> reply(static_cast<redisReply*>(raw),
                                                                                freeReplyObject);
            self->Take(ToReply(*reply));
            if (conn != self->conn_) return;  // that reply ended the connection
          }
          self->Read(conn);
        });
  }

  // Hands one reply to whom it belongs: the handshake first, then the oldest batch in flight.
  void Take(Reply reply) {
    if (conn_->handshake_left > 0) {
      if (reply.type == Reply::Type::Error) return Drop({Error::Plain(std::move(reply.str)), false});
      if (--conn_->handshake_left == 0) Ready();
      return;
    }
    if (in_flight_.empty()) return Drop({IoError(address_, "a reply to no command")});
    auto& front = in_flight_.front();
    front.replies.push_back(std::move(reply));
    if (front.replies.size() < front.expected) return;
    front.done.Settle(std::move(front.replies));  // dropped if its caller gave up waiting
    in_flight_.pop_front();
  }

  // Ends the connection: what is in flight fails, and so does what is queued when the
  // connection never got ready. What is queued otherwise goes out over a new connection.
  void Drop(const Failure& failure) {
    FailBatches(failure, phase_ != Phase::kReady);
    CloseConnection();
    if (!queued_.empty()) Dial();
  }

  void FailBatches(const Failure& failure, bool queued_too) {
    for (auto& sent : in_flight_) sent.done.Settle(Failed(failure));
    in_flight_.clear();
    if (!queued_too) return;
    for (auto& batch : queued_) batch.done.Settle(Failed(failure));
    queued_.clear();
  }

  void CloseConnection() {
    if (conn_) {
      error_code ignored;
      conn_->resolver.cancel();
      conn_->socket.close(ignored);
      conn_.reset();
    }
    phase_ = Phase::kClosed;
  }

  // When the connection counts as stalled unless something happens: setting it up takes too
  // long, or the oldest command in flight waits too long for its reply.
  std::optional<Clock::time_point> Due() const {
    switch (phase_) {
      case Phase::kConnecting:
      case Phase::kHandshaking:
        return dial_started_ + options_.timeout;
      case Phase::kReady:
        if (!in_flight_.empty()) return in_flight_.front().at + options_.timeout;
        break;
      case Phase::kClosed:
      case Phase::kShut:
        break;
    }
    return std::nullopt;
  }

  // Arms the watchdog for what is due, unless it is armed already. Due times only move later,
  // so a watchdog armed earlier just wakes too soon and arms itself again.
  void Watch() {
    if (watching_) return;
    const auto due = Due();
    if (!due) return;
    watching_ = true;
    watchdog_.expires_at(*due);
    watchdog_.async_wait([self = shared_from_this()](const error_code& ec) {
      self->watching_ = false;
      if (ec) return;  // cancelled: the link is shut
      if (const auto stalled_at = self->Due(); stalled_at && *stalled_at <= Clock::now()) {
        const auto& address = self->address_;
        self->Drop(
            {self->phase_ == Phase::kConnecting ? DialError(address, "i/o timeout") : IoError(address, "i/o timeout")});
      }
      self->Watch();
    });
  }

  Gone gone_;
  const rt::Executor strand_;
  const LinkOptions options_;
  const std::string address_;
  asio::steady_timer watchdog_;
  bool watching_ = false;
  Phase phase_ = Phase::kClosed;
  ConnectionPtr conn_;
  Clock::time_point dial_started_;
  std::deque<Batch> queued_;
  std::deque<Sent> in_flight_;
};

Link::Link(rt::Runtime& runtime, LinkOptions options) {
  std::promise<void> gone;
  gone_ = gone.get_future();
  state_ = std::make_shared<State>(runtime, std::move(options), std::move(gone));
}

Link::~Link() {
  asio::post(state_->strand(), [state = state_] { state->Shut(); });
  state_.reset();
  gone_.wait_for(kCloseGrace);
}

void Link::Submit(Batch batch) {
  asio::post(state_->strand(),
             [state = state_, batch = std::move(batch)]() mutable { state->Enqueue(std::move(batch)); });
}

void Link::Open() {
  asio::post(state_->strand(), [state = state_] { state->Open(); });
}

}  // namespace ubff::redis
