/*
 * Wraps a blocking hiredis context so that each reply leaves as an owned Reply and each I/O
 * failure as an Error naming the server. Open dials, then runs AUTH and SELECT through the same
 * Exec that later commands use. Exec and Pipeline load argv_ and argv_len_, Append formats them
 * into hiredis's output buffer, and Read sends that buffer and waits for one reply. Replies are
 * matched to commands by order alone, so every appended command needs exactly one Read.
 */
#include "redis/connection.h"

#include <fmt/format.h>
#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

namespace redis {
namespace {

timeval ToTimeval(std::chrono::milliseconds timeout) {
  // A zero timeval would mean "no timeout" to the socket and "expired" to connect: keep 1 ms.
  const auto ms = std::max<int64_t>(timeout.count(), 1);
  // 1500 ms becomes 1 s and 500000 us.
  return timeval{.tv_sec = static_cast<time_t>(ms / 1000), .tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000)};
}

// Copies the whole tree, nested arrays by recursion, so the result outlives the redisReply it came
// from.
Reply ToReply(const redisReply& r) {
  Reply out;
  switch (r.type) {
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::String;
      // Copied by length, so a value with zero bytes inside stays whole.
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

std::unexpected<Failure> Refused(Error error, bool io) { return std::unexpected(Failure{std::move(error), io}); }

}  // namespace

Connection::Connection(redisContext* context, std::string address)
    : context_(context), address_(std::move(address)) {}

Connection::~Connection() { redisFree(context_); }

std::expected<std::unique_ptr<Connection>, Failure> Connection::Open(const ConnectOptions& options,
                                                                     std::chrono::milliseconds within) {
  auto address = fmt::format("{}:{}", options.endpoint.host, options.endpoint.port);
  redisContext* context =
      redisConnectWithTimeout(options.endpoint.host.c_str(), options.endpoint.port, ToTimeval(within));
  if (context == nullptr) {
    return Refused(Error::Plain(fmt::format("dial redis server {} failed: out of memory", address)), true);
  }
  // From here conn owns the context, and each early return below frees it.
  std::unique_ptr<Connection> conn(new Connection(context, std::move(address)));
  // A failed dial still yields a context, with the reason in errstr. The address has been moved by
  // now, hence conn->address_.
  if (context->err != 0) {
    return Refused(Error::Plain(fmt::format("dial redis server {} failed: {}", conn->address_, context->errstr)), true);
  }
  if (redisEnableKeepAlive(context) != REDIS_OK) return Refused(conn->IoError(errno), true);
  // Each handshake read and write gets `within` as its limit; options.timeout replaces it just
  // before the connection is handed out.
  if (auto set = conn->SetTimeout(within); !set) return Refused(std::move(set.error()), true);

  // The handshake: a failure to talk is worth a retry, a refusal by the server is not.
  const auto handshake = [&conn](std::span<const std::string_view> argv) -> std::expected<void, Failure> {
    auto reply = conn->Exec(argv);
    if (!reply) return Refused(std::move(reply.error()), true);
    // Exec reports an error reply as success, so a refusal has to be picked out here.
    if (reply->type == Reply::Type::Error) return Refused(Error::Plain(std::move(reply->str)), false);
    return {};
  };
  // A username selects the three-part AUTH even if the password is empty; a password alone selects
  // the two-part form; with neither, no AUTH is sent.
  if (!options.username.empty()) {
    const std::array<std::string_view, 3> auth{"AUTH", options.username, options.password};
    if (auto done = handshake(auth); !done) return std::unexpected(std::move(done.error()));
  } else if (!options.password.empty()) {
    const std::array<std::string_view, 2> auth{"AUTH", options.password};
    if (auto done = handshake(auth); !done) return std::unexpected(std::move(done.error()));
  }
  // A new connection starts in database 0, so SELECT is needed only for another one.
  if (options.db != 0) {
    // Room for any 32-bit int, at most 11 characters with its sign. No terminator is written, as
    // the view carries the length.
    std::array<char, 16> db{};
    const auto end = std::to_chars(db.data(), db.data() + db.size(), options.db).ptr;
    const std::array<std::string_view, 2> select{"SELECT", std::string_view(db.data(), end)};
    if (auto done = handshake(select); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto set = conn->SetTimeout(options.timeout); !set) return Refused(std::move(set.error()), true);
  return conn;
}

Result<Reply> Connection::Exec(std::span<const std::string_view> argv) {
  argv_.clear();
  argv_len_.clear();
  for (const auto arg : argv) {
    // An empty view may hold a null pointer; hiredis gets a valid one with length 0 instead.
    argv_.push_back(arg.empty() ? "" : arg.data());
    argv_len_.push_back(arg.size());
  }
  if (auto appended = Append(); !appended) return Fail(std::move(appended.error()));
  return Read();
}

Result<std::vector<Reply>> Connection::Pipeline(const std::vector<std::vector<std::string>>& commands) {
  for (const auto& command : commands) {
    argv_.clear();
    argv_len_.clear();
    for (const auto& arg : command) {
      argv_.push_back(arg.data());
      argv_len_.push_back(arg.size());
    }
    // Formatting copies the arguments, which is why argv_ can be refilled for the next command.
    if (auto appended = Append(); !appended) return Fail(std::move(appended.error()));
  }
  std::vector<Reply> replies;
  replies.reserve(commands.size());
  // The first Read sends the whole batch. An error reply takes its place in the result, so
  // replies[i] answers commands[i], while an I/O failure discards the replies already read.
  for (size_t i = 0; i < commands.size(); ++i) {
    auto reply = Read();
    if (!reply) return Fail(std::move(reply.error()));
    replies.push_back(std::move(*reply));
  }
  return replies;
}

Status Connection::SetTimeout(std::chrono::milliseconds timeout) {
  if (redisSetTimeout(context_, ToTimeval(timeout)) != REDIS_OK) return Fail(IoError(errno));
  return {};
}

// hiredis keeps err set after a failure. After a timeout the late reply could still arrive and be
// taken for the next command's.
bool Connection::Broken() const { return context_->err != 0; }

Status Connection::Append() {
  if (redisAppendCommandArgv(context_, static_cast<int>(argv_.size()), argv_.data(), argv_len_.data()) != REDIS_OK) {
    return Fail(IoError(errno));
  }
  return {};
}

Result<Reply> Connection::Read() {
  void* raw = nullptr;
  if (redisGetReply(context_, &raw) != REDIS_OK) return Fail(IoError(errno));
  // Frees the hiredis reply even if copying it throws.
  const std::unique_ptr<redisReply, decltype(&freeReplyObject)> reply(static_cast<redisReply*>(raw), freeReplyObject);
  return ToReply(*reply);
}

// The caller passes errno straight after the failed call, before other work can overwrite it.
Error Connection::IoError(int error_number) const {
  // A socket timeout surfaces as EAGAIN, which hiredis words as "Resource temporarily unavailable".
  const bool timed_out = context_->err == REDIS_ERR_IO && (error_number == EAGAIN || error_number == EWOULDBLOCK);
  return Error::Plain(fmt::format("i/o with redis server {} failed: {}", address_,
                                  timed_out ? std::string_view("i/o timeout") : std::string_view(context_->errstr)));
}

}  // namespace redis
