#include "redis/sentinel_subscriber.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <hiredis/hiredis.h>

#include <array>
#include <string_view>

#include "base/log.h"
#include "redis/link.h"
#include "redis/socket.h"
#include "rt/asio_runtime.h"

namespace ubff::redis {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kChannel = "+switch-master";
// After every sentinel failed in turn, the next round starts this much later: sentinels that are
// all down are not dialled in a busy loop.
constexpr auto kRoundPause = std::chrono::seconds(1);
// As for a Link: its handlers only have to notice the closed socket and cancelled timer.
constexpr auto kCloseGrace = std::chrono::seconds(1);

std::string_view Text(const redisReply& r) { return {r.str, r.len}; }

// The master's new address in a "+switch-master" message ("NAME OLD-IP OLD-PORT NEW-IP NEW-PORT")
// about `name`; nothing for another master or a message that does not parse.
std::optional<Endpoint> SwitchedTo(std::string_view message, std::string_view name) {
  std::array<std::string_view, 5> words;
  for (auto& word : words) {
    const auto space = message.find(' ');
    word = message.substr(0, space);
    message = space == std::string_view::npos ? std::string_view() : message.substr(space + 1);
  }
  if (words[0] != name || !message.empty()) return std::nullopt;
  auto endpoint = ParseAddress(std::string(words[3]) + ":" + std::string(words[4]));
  if (!endpoint) return std::nullopt;
  return std::move(*endpoint);
}

}  // namespace

class SentinelSubscriber::State : public std::enable_shared_from_this<State> {
 public:
  State(rt::Runtime& runtime, SubscriberOptions options, std::promise<void> gone)
      : gone_{std::move(gone)}, strand_(rt::NewStrand(runtime)), options_(std::move(options)), timer_(strand_) {}

  const rt::Executor& strand() const { return strand_; }

  void Dial() {
    if (shut_) return;
    auto conn = std::make_shared<Connection>(strand_);
    conn_ = conn;
    subscribed_ = false;
    const Endpoint& sentinel = options_.sentinels[next_];
    timer_.expires_after(options_.timeout);
    timer_.async_wait([self = shared_from_this(), conn](const error_code& ec) {
      if (!ec && conn == self->conn_ && !self->subscribed_) self->Lost("i/o timeout");
    });
    conn->resolver.async_resolve(
        sentinel.host, std::to_string(sentinel.port), tcp::resolver::numeric_service,
        [self = shared_from_this(), conn](const error_code& ec, const tcp::resolver::results_type& results) {
          if (conn != self->conn_) return;
          if (ec) return self->Lost(ec.message());
          asio::async_connect(conn->socket, results, [self, conn](const error_code& ec, const tcp::endpoint&) {
            if (conn != self->conn_) return;
            if (ec) return self->Lost(ec.message());
            self->Subscribe(conn);
          });
        });
  }

  void Shut() {
    shut_ = true;
    Close();
    timer_.cancel();
  }

 private:
  struct Connection : Socket {
    using Socket::Socket;
    std::array<char, 4096> in;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  // Signals the owner once everything else of the state is destroyed: declared first, destroyed
  // last.
  struct Gone {
    std::promise<void> promise;
    ~Gone() { promise.set_value(); }
  };

  void Subscribe(const ConnectionPtr& conn) {
    error_code ignored;
    conn->socket.set_option(asio::socket_base::keep_alive(true), ignored);
    if (!options_.password.empty()) {
      const std::array<std::string_view, 2> auth{"AUTH", options_.password};
      AppendCommand(conn->out, auth);
    }
    const std::array<std::string_view, 2> subscribe{"SUBSCRIBE", kChannel};
    AppendCommand(conn->out, subscribe);
    asio::async_write(conn->socket, asio::buffer(conn->out), [self = shared_from_this(), conn](const error_code& ec, size_t) {
      if (conn != self->conn_) return;
      if (ec) self->Lost(ec.message());
    });
    Read(conn);
  }

  void Read(const ConnectionPtr& conn) {
    conn->socket.async_read_some(
        asio::buffer(conn->in), [self = shared_from_this(), conn](const error_code& ec, size_t size) {
          if (conn != self->conn_) return;
          if (ec) return self->Lost(ec == asio::error::eof ? "connection closed by the server" : ec.message());
          redisReader* reader = conn->reader.get();
          if (redisReaderFeed(reader, conn->in.data(), size) != REDIS_OK) return self->Lost(reader->errstr);
          while (true) {
            void* raw = nullptr;
            if (redisReaderGetReply(reader, &raw) != REDIS_OK) return self->Lost(reader->errstr);
            if (raw == nullptr) break;
            const std::unique_ptr<redisReply, decltype(&freeReplyObject)> reply(static_cast<redisReply*>(raw),
                                                                                freeReplyObject);
            self->Take(*reply);
            if (conn != self->conn_) return;  // that reply ended the connection
          }
          self->Read(conn);
        });
  }

  // AUTH's "OK" needs nothing; an error ends the connection; the rest is the subscription's.
  void Take(const redisReply& reply) {
    if (reply.type == REDIS_REPLY_ERROR) return Lost(std::string(Text(reply)));
    if (reply.type != REDIS_REPLY_ARRAY || reply.elements != 3 || reply.element[0]->type != REDIS_REPLY_STRING) return;
    const std::string_view kind = Text(*reply.element[0]);
    if (kind == "subscribe") {
      subscribed_ = true;
      failures_ = 0;
    } else if (kind == "message" && reply.element[2]->type == REDIS_REPLY_STRING) {
      if (auto master = SwitchedTo(Text(*reply.element[2]), options_.master_name)) options_.on_switch(*master);
    }
  }

  // The connection failed or broke: the next sentinel is tried, at once unless every one of
  // them failed since the last subscription.
  void Lost(std::string_view reason) {
    logging::Warn("redis sentinel subscription failed",
                  {{"sentinel", HostPort(options_.sentinels[next_])}, {"error", std::string(reason)}});
    Close();
    next_ = (next_ + 1) % options_.sentinels.size();
    if (++failures_ < options_.sentinels.size()) return Dial();
    failures_ = 0;
    timer_.expires_after(kRoundPause);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->Dial();
    });
  }

  void Close() {
    if (!conn_) return;
    error_code ignored;
    conn_->resolver.cancel();
    conn_->socket.close(ignored);
    conn_.reset();
  }

  Gone gone_;
  const rt::Executor strand_;
  const SubscriberOptions options_;
  asio::steady_timer timer_;  // the dial's deadline, or the pause before the next round
  ConnectionPtr conn_;
  bool subscribed_ = false;
  bool shut_ = false;
  size_t next_ = 0;      // the sentinel dialled, or to dial next
  size_t failures_ = 0;  // sentinels failed in a row
};

SentinelSubscriber::SentinelSubscriber(rt::Runtime& runtime, SubscriberOptions options) {
  std::promise<void> gone;
  gone_ = gone.get_future();
  state_ = std::make_shared<State>(runtime, std::move(options), std::move(gone));
  asio::post(state_->strand(), [state = state_] { state->Dial(); });
}

SentinelSubscriber::~SentinelSubscriber() {
  asio::post(state_->strand(), [state = state_] { state->Shut(); });
  state_.reset();
  gone_.wait_for(kCloseGrace);
}

}  // namespace ubff::redis
