/*
 * Turns commands into RESP and has one of several links carry them, failing with a timeout when no
 * answer comes in time. Exec, SendPipeline and Ping encode first, then go through the private
 * Send, which picks a link and loops over Start and Await. Start fixes the deadline of a try and
 * submits it; Await waits for it and decides whether a failure may be retried. Calls share little
 * more than the links and the counter that rotates through them.
 */
#include "redis/node_client.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace ubff::redis {
namespace {

// AUTH and SELECT as every new connection sends them first, and how many replies they give.
std::pair<std::string, size_t> Handshake(const NodeOptions& options) {
  std::string wire;
  // Must match the commands appended below: a password and db 3 give AUTH and SELECT, so 2;
  // neither gives an empty wire and 0.
  size_t replies = 0;
  if (!options.username.empty()) {
    // A username selects the three-word form even when the password is empty.
    const std::array<std::string_view, 3> auth{"AUTH", options.username, options.password};
    AppendCommand(wire, auth);
    ++replies;
  } else if (!options.password.empty()) {
    const std::array<std::string_view, 2> auth{"AUTH", options.password};
    AppendCommand(wire, auth);
    ++replies;
  }
  // A new Redis connection starts in database 0, so SELECT would change nothing there.
  if (options.db != 0) {
    std::array<char, 16> db{};
    const auto end = std::to_chars(db.data(), db.data() + db.size(), options.db).ptr;
    const std::array<std::string_view, 2> select{"SELECT", std::string_view(db.data(), end)};
    AppendCommand(wire, select);
    ++replies;
  }
  return {std::move(wire), replies};
}

}  // namespace

Result<std::string> EncodePipeline(const std::vector<std::vector<std::string>>& commands) {
  // Checked before anything is encoded, so one empty command rejects the whole batch and no part
  // of it is sent.
  if (std::ranges::any_of(commands, [](const auto& command) { return command.empty(); })) {
    return Fail(Error::Plain("redis command is empty"));
  }
  std::string wire;
  std::vector<std::string_view> argv;
  for (const auto& command : commands) {
    // The views point into `commands`, which outlives them; assign reuses the buffer of argv from
    // one command to the next.
    argv.assign(command.begin(), command.end());
    AppendCommand(wire, argv);
  }
  return wire;
}

NodeClient::NodeClient(rt::Runtime& runtime, const NodeOptions& options)
    : address_(HostPort(options.endpoint)), timeout_(options.timeout), retries_(std::max(options.retries, 0)) {
  auto [handshake, handshake_replies] = Handshake(options);
  const LinkOptions link{.endpoint = options.endpoint,
                         .handshake = std::move(handshake),
                         .handshake_replies = handshake_replies,
                         .timeout = options.timeout};
  // At least one link is made even for zero or negative `links`, because NextLink divides by their
  // number.
  for (int i = 0; i < std::max(options.links, 1); ++i) links_.push_back(std::make_unique<Link>(runtime, link));
}

Status NodeClient::Ping(const rt::Fiber& f) {
  static constexpr std::array<std::string_view, 1> kPing{"PING"};
  std::string wire;
  AppendCommand(wire, kPing);
  auto replies = Send(f, std::move(wire), 1, 0);
  if (!replies) return Fail(std::move(replies.error().error));
  if (replies->front().type == Reply::Type::Error) return Fail(Error::Plain(std::move(replies->front().str)));
  return {};
}

void NodeClient::OpenAll() {
  for (const auto& link : links_) link->Open();
}

Result<Reply> NodeClient::Exec(const rt::Fiber& f, std::span<const std::string_view> argv) {
  std::string wire;
  AppendCommand(wire, argv);
  auto replies = Send(f, std::move(wire), 1, retries_);
  if (!replies) return Fail(std::move(replies.error().error));
  return std::move(replies->front());
}

Result<std::vector<Reply>> NodeClient::SendPipeline(const rt::Fiber& f,
                                                const std::vector<std::vector<std::string>>& commands) {
  auto wire = EncodePipeline(commands);
  if (!wire) return Fail(std::move(wire.error()));
  // With no commands there is no reply to wait for, so no link is involved.
  if (commands.empty()) return std::vector<Reply>{};
  auto replies = Send(f, std::move(*wire), commands.size(), retries_);
  if (!replies) return Fail(std::move(replies.error().error));
  return std::move(*replies);
}

Answer NodeClient::Send(const rt::Fiber& f, std::string wire, size_t replies) {
  return Send(f, std::move(wire), replies, retries_);
}

// With 3 links the counter picks 0, 1, 2, 0 and so on. Relaxed order is enough, as the counter
// guards no other data.
Link& NodeClient::NextLink() { return *links_[next_link_.fetch_add(1, std::memory_order_relaxed) % links_.size()]; }

Answer NodeClient::Send(const rt::Fiber& f, std::string wire, size_t replies, int retries) {
  Link& link = NextLink();
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt >= retries;
    // The wire is copied while another try may follow and moved on the last: with `retries` 2,
    // attempts 0 and 1 copy and attempt 2 moves.
    auto answer = Await(f, Start(f, link, last ? std::move(wire) : wire, replies));
    if (answer || last || !answer.error().io || f.IsAbandoned() || rt::Clock::now() >= f.deadline()) return answer;
  }
}

NodeClient::Started NodeClient::Start(const rt::Fiber& f, std::string wire, size_t replies) {
  return Start(f, NextLink(), std::move(wire), replies);
}

NodeClient::Started NodeClient::Start(const rt::Fiber& f, Link& link, std::string wire, size_t replies) const {
  const auto now = rt::Clock::now();
  // With a timeout of 500 ms and 200 ms left to the caller, the try ends after 200 ms. Await then
  // sees both deadlines equal and does not mark the failure as I/O, so Send stops.
  Started started{.deadline = std::min(f.deadline(), now + timeout_)};
  // When no time is left or the fiber is abandoned, nothing reaches the link; `submitted` stays
  // false and Await fails without waiting.
  if (started.deadline > now && !f.IsAbandoned()) {
    link.Submit({.wire = std::move(wire), .replies = replies, .deadline = started.deadline, .done = started.done});
    started.submitted = true;
  }
  return started;
}

Answer NodeClient::Await(const rt::Fiber& f, const Started& started) const {
  if (started.submitted) {
    if (auto answer = started.done.AwaitUntil(f, started.deadline)) return std::move(*answer);
  }
  // Only a wait cut short by the configured timeout is worth another try: the caller's own
  // deadline has passed otherwise, or it gave up.
  return std::unexpected(
      Failure{IoError(address_, "i/o timeout"), started.deadline < f.deadline() && !f.IsAbandoned()});
}

}  // namespace ubff::redis
