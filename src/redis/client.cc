// The typed commands, all built on Exec, so every kind of client shares them.
#include "redis/client.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/log.h"
#include "redis/command_span.h"

namespace ubff::redis {
namespace {

using NumberText = std::array<char, 32>;

// Writes a number into `buf` (no allocation) and returns its text.
template <class T>
std::string_view Format(NumberText& buf, T value) {
  // The view points into buf and has no terminating zero, so buf must outlive the command that
  // carries it. 32 characters hold any int64_t (at most 20) and the shortest form of any double.
  return {buf.data(), std::to_chars(buf.data(), buf.data() + buf.size(), value).ptr};
}

Error Unexpected(std::string_view command) {
  return Error::Plain(fmt::format("unexpected redis reply to {}", command));
}

// Takes the reply by value so that the string can be moved out rather than copied. Nil is how the
// server reports a missing key or field, and an empty string stays a present value.
Result<std::optional<std::string>> OptionalString(std::string_view command, Result<Reply> reply) {
  if (!reply) return Fail(std::move(reply.error()));
  if (reply->type == Reply::Type::Nil) return std::nullopt;
  if (reply->type != Reply::Type::String) return Fail(Unexpected(command));
  return std::move(reply->str);
}

Result<int64_t> Integer(std::string_view command, const Result<Reply>& reply) {
  if (!reply) return Fail(reply.error());
  if (reply->type != Reply::Type::Integer) return Fail(Unexpected(command));
  return reply->integer;
}

// Looks at the reply's type alone; a Nil is unexpected here, unlike in OptionalString.
Status Ok(std::string_view command, const Result<Reply>& reply) {
  if (!reply) return Fail(reply.error());
  if (reply->type != Reply::Type::Status) return Fail(Unexpected(command));
  return {};
}

void LogFailed(std::string_view command, const Error& err) {
  logging::Error(fmt::format("redis {} failed, error: {}", command, err.Verbose()));
}

// An error reply becomes the Error; either is logged once, under the command's name.
Result<Reply> Checked(std::string_view command, Result<Reply> reply) {
  // The text is moved into the new Error before the assignment replaces the reply that held it.
  if (reply && reply->type == Reply::Type::Error) reply = Fail(Error::Plain(std::move(reply->str)));
  if (!reply) LogFailed(command, reply.error());
  return reply;
}

// "pipeline EXPIRE,SET": the commands' names in order.
std::string PipelineName(const std::vector<std::vector<std::string>>& commands) {
  // The separator depends on names being non-empty, so no comma leads the list. A command without
  // words adds no name.
  std::string names;
  for (const auto& c : commands) names.append(names.empty() ? "" : ",").append(c.empty() ? "" : c[0]);
  return "pipeline " + names;
}

// Needs the reply as Exec gave it: after Checked an error reply is an Error and would count as
// Failed, hiding that the server did answer.
metrics::RedisCommands::Outcome OutcomeOf(const Result<Reply>& reply) {
  using Outcome = metrics::RedisCommands::Outcome;
  if (!reply) return Outcome::Failed;
  return reply->type == Reply::Type::Error ? Outcome::Error : Outcome::Ok;
}

// A pipeline's: an error reply to any of its commands makes it one.
metrics::RedisCommands::Outcome OutcomeOf(const Result<std::vector<Reply>>& replies) {
  using Outcome = metrics::RedisCommands::Outcome;
  if (!replies) return Outcome::Failed;
  const bool erred = std::any_of(replies->begin(), replies->end(), [](const Reply& r) { return r.type == Reply::Type::Error; });
  return erred ? Outcome::Error : Outcome::Ok;
}

}  // namespace

// Measures one exchange with the server, so an Eval that has to send its script again is counted
// twice, once under each command name.
Result<Reply> Client::Timed(const rt::Fiber& f, std::span<const std::string_view> argv) {
  if (!figures_) return Exec(f, argv);
  const auto started = std::chrono::steady_clock::now();
  auto reply = Exec(f, argv);
  figures_->Answered(argv.empty() ? std::string_view() : argv[0], OutcomeOf(reply), std::chrono::steady_clock::now() - started);
  return reply;
}

Result<std::vector<Reply>> Client::Pipeline(const rt::Fiber& f, const std::vector<std::vector<std::string>>& commands) {
  const CommandSpan span(trace_commands_, f);
  // The clock is read only when measured, as in Timed.
  const auto started = figures_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  auto replies = SendPipeline(f, commands);
  // The name is put together only when the span is on, sparing untraced pipelines the string
  // building. The span reports success as long as replies came back, even if some of them are
  // error replies.
  if (span.on()) span.End(PipelineName(commands), replies.has_value());
  if (figures_) figures_->Answered("pipeline", OutcomeOf(replies), std::chrono::steady_clock::now() - started);
  if (!replies) {
    LogFailed(PipelineName(commands), replies.error());
    return replies;
  }
  // Error replies are logged one by one under their own command's name and left in the result for
  // the caller to check. The loop stops at the shorter of the two lists, so a reply without a
  // matching command is never used as an index.
  for (size_t i = 0; i < replies->size() && i < commands.size(); ++i)
    if ((*replies)[i].type == Reply::Type::Error && !commands[i].empty())
      LogFailed(commands[i][0], Error::Plain((*replies)[i].str));
  return replies;
}

// The order of the layers matters: Timed sees the raw reply and can tell an error reply from a
// failed exchange, then Checked merges both into an Error and logs it, and the span ends last with
// that merged result.
Result<Reply> Client::Run(const rt::Fiber& f, std::span<const std::string_view> argv) {
  const CommandSpan span(trace_commands_, f);
  const std::string_view name = argv.empty() ? std::string_view() : argv[0];
  auto reply = Checked(name, Timed(f, argv));
  span.End(name, reply.has_value());
  return reply;
}

Result<Reply> Client::Command(const rt::Fiber& f, const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(Error::Plain("redis command is empty"));
  // The views borrow the caller's strings, which stay alive because Run returns only once the
  // reply or a failure is in.
  const std::vector<std::string_view> views(argv.begin(), argv.end());
  return Run(f, views);
}

Result<std::optional<std::string>> Client::Get(const rt::Fiber& f, std::string_view key) {
  const std::array<std::string_view, 2> argv{"GET", key};
  return OptionalString("GET", Run(f, argv));
}

Status Client::Set(const rt::Fiber& f, std::string_view key, std::string_view value) {
  const std::array<std::string_view, 3> argv{"SET", key, value};
  return Ok("SET", Run(f, argv));
}

// Value and expiry travel in one SET, so the key can't be left without its expiry by a failure
// between two commands. A ttl of 90 s sends SET key value EX 90.
Status Client::SetEx(const rt::Fiber& f, std::string_view key, std::string_view value, std::chrono::seconds ttl) {
  NumberText seconds;
  const std::array<std::string_view, 5> argv{"SET", key, value, "EX", Format(seconds, ttl.count())};
  return Ok("SET", Run(f, argv));
}

Result<bool> Client::Expire(const rt::Fiber& f, std::string_view key, std::chrono::seconds ttl) {
  NumberText seconds;
  const std::array<std::string_view, 3> argv{"EXPIRE", key, Format(seconds, ttl.count())};
  auto set = Integer("EXPIRE", Run(f, argv));
  if (!set) return Fail(std::move(set.error()));
  // The server answers 1 when it set the expiry and 0 when it did not, as for a missing key; the
  // latter is false, not an Error.
  return *set == 1;
}

// Returns how many keys were removed, so missing ones don't count. With no keys the bare DEL is
// still sent, and the server's error reply comes back as an Error.
Result<int64_t> Client::Del(const rt::Fiber& f, const std::vector<std::string>& keys) {
  std::vector<std::string_view> argv{"DEL"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  return Integer("DEL", Run(f, argv));
}

Result<std::optional<std::string>> Client::HGet(const rt::Fiber& f, std::string_view key, std::string_view field) {
  const std::array<std::string_view, 3> argv{"HGET", key, field};
  return OptionalString("HGET", Run(f, argv));
}

Result<std::map<std::string, std::string>> Client::HGetAll(const rt::Fiber& f, std::string_view key) {
  const std::array<std::string_view, 2> argv{"HGETALL", key};
  auto reply = Run(f, argv);
  if (!reply) return Fail(std::move(reply.error()));
  // The reply is a flat list of field, value, field, value. An odd count is refused because the
  // loop reads elements in pairs and would run past the end. A missing key gives an empty list,
  // hence an empty map.
  if (reply->type != Reply::Type::Array || reply->elements.size() % 2 != 0) return Fail(Unexpected("HGETALL"));
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < reply->elements.size(); i += 2) {
    out.emplace(std::move(reply->elements[i].str), std::move(reply->elements[i + 1].str));
  }
  return out;
}

Result<int64_t> Client::HSet(const rt::Fiber& f, std::string_view key,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::string_view> argv{"HSET", key};
  // Room for the name, the key and two words per field: three fields make 8. The result counts
  // only fields that are new to the hash, so overwriting existing ones gives 0.
  argv.reserve(2 + 2 * fields.size());
  for (const auto& [field, value] : fields) {
    argv.push_back(field);
    argv.push_back(value);
  }
  return Integer("HSET", Run(f, argv));
}

Result<int64_t> Client::ZAdd(const rt::Fiber& f, std::string_view key, double score, std::string_view member) {
  NumberText score_text;
  // The score is written as the shortest text that reads back as the same double, so no precision
  // is lost on the way.
  const std::array<std::string_view, 4> argv{"ZADD", key, Format(score_text, score), member};
  return Integer("ZADD", Run(f, argv));
}

// The bounds are text rather than numbers so that callers can pass the server's own forms, such as
// "-inf" or "(5" for an exclusive bound.
Result<int64_t> Client::ZCount(const rt::Fiber& f, std::string_view key, std::string_view min, std::string_view max) {
  const std::array<std::string_view, 4> argv{"ZCOUNT", key, min, max};
  return Integer("ZCOUNT", Run(f, argv));
}

// Sends the script's SHA-1 first, so the script text crosses the network only when the server
// answers that it lacks it.
Result<Reply> Client::Eval(const rt::Fiber& f, std::string_view script, const std::vector<std::string>& keys,
                           const std::vector<std::string>& args) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(script.data(), script.size(), digest.data(), &digest_size, EVP_sha1(), nullptr) != 1) {
    return Fail(Error::Plain("computing the digest of a redis script failed"));
  }
  std::array<char, 2 * EVP_MAX_MD_SIZE> sha{};
  // Each byte becomes two lowercase hex digits at its own offset, with a leading zero where
  // needed: 10 is written as "0a". The 20 bytes of SHA-1 give 40 characters.
  for (unsigned int i = 0; i < digest_size; ++i) fmt::format_to(sha.data() + 2 * i, "{:02x}", digest[i]);

  NumberText key_count;
  // The key count tells the server where keys end and arguments begin. Two keys and one argument
  // make six words: EVALSHA, digest, 2, both keys, the argument.
  std::vector<std::string_view> argv{"EVALSHA", std::string_view(sha.data(), 2 * digest_size),
                                     Format(key_count, keys.size())};
  argv.reserve(3 + keys.size() + args.size());
  argv.insert(argv.end(), keys.begin(), keys.end());
  argv.insert(argv.end(), args.begin(), args.end());
  const CommandSpan span(trace_commands_, f);
  // Goes through Timed and not Run, since Run would turn the NOSCRIPT reply into an Error and log
  // it as a failure although the second try may well succeed.
  auto reply = Timed(f, argv);
  if (reply && reply->type == Reply::Type::Error && reply->str.starts_with("NOSCRIPT")) {
    // The server does not know the script yet: EVAL runs it and keeps it for the next EVALSHA.
    argv[0] = "EVAL";
    // Only the first two words differ between the two commands; the key count, keys and arguments
    // are sent again as they are.
    argv[1] = script;
    reply = Timed(f, argv);
  }
  // argv[0] names the command that was sent last, so the log and the span show EVAL after a second
  // try and EVALSHA otherwise.
  reply = Checked(argv[0], std::move(reply));
  span.End(argv[0], reply.has_value());
  return reply;
}

}  // namespace ubff::redis
