/*
 * Runs redis-server or redis-sentinel as a child process and talks to it in two ways. Exchange is
 * a bare socket client that reads only first lines, used for the PING of a start and for Flush;
 * Query goes through hiredis and returns whole replies. The constructor, Start and Stop share
 * pid_, which is above zero while there is a child to signal and reap. Launch uses port_ as it
 * stands, so a restarted server is found at the same address; only the constructor picks new
 * ports.
 */
#include "support/redis_server.h"

#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/eventually.h"
#include "support/server_process.h"

namespace ubff::testsupport {
namespace {

constexpr char kRedisServerBinary[] = "/usr/bin/redis-server";
constexpr char kRedisSentinelBinary[] = "/usr/bin/redis-sentinel";
constexpr auto kStartTimeout = std::chrono::seconds(10);

// Owns one descriptor, so that each early return in Exchange closes the connection.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Writes a command in the Redis protocol, with lengths in bytes: {"PING"} becomes
// "*1\r\n$4\r\nPING\r\n". Because of the lengths, arguments may hold spaces, line ends or nothing
// at all.
std::string Encode(const std::vector<std::string>& argv) {
  std::string out = "*" + std::to_string(argv.size()) + "\r\n";
  for (const auto& arg : argv) out += "$" + std::to_string(arg.size()) + "\r\n" + arg + "\r\n";
  return out;
}

// Sends the commands and reads the first line of each reply (enough for status and error
// replies); false when the server cannot be reached.
bool Exchange(int port, const std::vector<std::vector<std::string>>& commands, std::vector<std::string>& replies) {
  Socket s;
  // A frozen server still accepts connections through the kernel but answers nothing; the timeouts
  // turn that into false instead of a hang.
  const timeval timeout{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(s.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const sockaddr_in addr = Loopback(port);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  std::string request;
  // All commands go out in one piece, and one line is then counted as one reply. A command whose
  // reply spans several lines would shift the replies after it.
  for (const auto& command : commands) request += Encode(command);
  if (::send(s.fd(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return false;
  }
  replies.clear();
  std::string line;
  char c = 0;
  while (replies.size() < commands.size()) {
    // Covers a closed connection, an error and a timeout alike; replies may then be only partly
    // filled.
    if (::recv(s.fd(), &c, 1, 0) != 1) return false;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      replies.push_back(std::move(line));
      // A moved-from string has no promised content, so it is emptied before the next line.
      line.clear();
    } else {
      line += c;
    }
  }
  return true;
}

}  // namespace

RedisServer::RedisServer(Options options) : options_(std::move(options)) {
  std::string dir = (std::filesystem::temp_directory_path() / "ubff-redis-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so dir holds the real name only after this
  // call.
  if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + dir);
  dir_ = dir;
  // Another process may take the free port before the server binds it: try a few ports.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    if (options_.cluster) bus_port_ = FreePort();
    // False means that the server exited, and new ports are tried. A server that runs but stays
    // silent makes Launch throw, which ends the attempts.
    if (Launch()) return;
  }
  // The log lies in the directory, so it is read before the removal. A constructor that throws
  // gets no destructor call, hence the cleanup here.
  const std::string log = LogTail();
  std::filesystem::remove_all(dir_);
  throw std::runtime_error("redis-server did not start: " + log);
}

RedisServer::~RedisServer() {
  // The server goes first, so that it writes nothing more while its directory is removed. The
  // error code overload keeps a failed removal from throwing out of the destructor.
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

RedisServer& RedisServer::Shared() {
  static RedisServer server;  // stopped and removed by its destructor at exit
  return server;
}

std::string RedisServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void RedisServer::Pause() {
  // The check matters: kill with a pid of -1 would signal every process this user may signal. A
  // paused server still counts as running, so Start does not wake it.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void RedisServer::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void RedisServer::Stop() {
  // SIGKILL also ends a frozen process. Waiting for it means that it is really gone on return and
  // leaves no zombie; a second Stop finds pid_ at -1 and does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void RedisServer::Start() {
  // With persistence off, a restarted server comes back without its data. A cluster node finds its
  // nodes.conf in the same directory again.
  if (running()) return;
  if (!Launch()) throw std::runtime_error("redis-server did not start again on " + address() + ": " + LogTail());
}

void RedisServer::Flush() {
  std::vector<std::vector<std::string>> commands;
  // AUTH holds for one connection only, so it travels with FLUSHALL on the same one. Both must
  // answer "+OK".
  if (!options_.requirepass.empty()) commands.push_back({"AUTH", options_.requirepass});
  commands.push_back({"FLUSHALL"});
  std::vector<std::string> replies;
  if (!Exchange(port_, commands, replies)) throw std::runtime_error("redis-server at " + address() + " is not reachable");
  for (const auto& reply : replies) {
    if (reply != "+OK") throw std::runtime_error("FLUSHALL failed: " + reply);
  }
}

// Has three outcomes: true once the server answers, false when it exited first, and an exception
// when it runs but does not answer in time.
bool RedisServer::Launch() {
  std::vector<std::string> args;
  if (options_.sentinel_config.empty()) {
    // The empty value after "--save" turns snapshots off.
    args = {kRedisServerBinary, "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "",
            "--appendonly", "no", "--dir", dir_.string(), "--daemonize", "no"};
    if (!options_.requirepass.empty()) {
      args.insert(args.end(), {"--requirepass", options_.requirepass, "--masterauth", options_.requirepass});
    }
    if (options_.replica_of != 0) args.insert(args.end(), {"--replicaof", "127.0.0.1", std::to_string(options_.replica_of)});
  } else {
    // A sentinel reads its configuration from a file, and writes what it learns back there.
    const auto config = dir_ / "sentinel.conf";
    // Truncating drops what an earlier run of the sentinel wrote back, so each start begins from
    // the given options.
    std::ofstream out(config, std::ios::trunc);
    out << "port " << port_ << "\nbind 127.0.0.1\ndaemonize no\ndir " << dir_.string() << "\n";
    if (!options_.requirepass.empty()) {
      // The sentinels of a test share the password, among themselves too.
      out << "requirepass " << options_.requirepass << "\nsentinel sentinel-pass " << options_.requirepass << "\n";
    }
    for (const auto& line : options_.sentinel_config) out << line << "\n";
    // The file must be complete before the child opens it, and a write error shows only after the
    // flush.
    if (!out.flush()) throw std::runtime_error("cannot write " + config.string());
    args = {kRedisSentinelBinary, config.string()};
  }
  if (options_.cluster) {
    // A short node timeout, so that a node that is gone is noticed within a test's patience.
    args.insert(args.end(), {"--cluster-enabled", "yes", "--cluster-config-file", (dir_ / "nodes.conf").string(),
                             "--cluster-port", std::to_string(bus_port_), "--cluster-node-timeout", "2000"});
  }
  pid_ = StartServerProcess(std::move(args), dir_ / "redis.log");

  bool exited = false;
  std::vector<std::string> replies;
  const bool answered = Eventually(
      [&] {
        // Looking for an exit first ends the wait at once when the server dies, rather than after
        // ten seconds. This waitpid also reaps it, so pid_ is reset below without a Stop.
        exited = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        // A password-protected server answers NOAUTH, which is an answer all the same.
        return exited || (Exchange(port_, {{"PING"}}, replies) && !replies[0].empty() &&
                          (replies[0][0] == '+' || replies[0][0] == '-'));
      },
      kStartTimeout);
  if (exited) {
    pid_ = -1;
    return false;
  }
  if (answered) return true;
  // The child is still alive here, and when the constructor is the caller no destructor would kill
  // it.
  Stop();
  throw std::runtime_error("redis-server on " + address() + " did not answer PING: " + LogTail());
}

std::vector<std::string> RedisServer::Query(const std::vector<std::string>& command) const {
  const std::unique_ptr<redisContext, decltype(&redisFree)> context(
      redisConnectWithTimeout("127.0.0.1", port_, timeval{.tv_sec = 5, .tv_usec = 0}), redisFree);
  if (!context || context->err != 0) throw std::runtime_error("redis at " + address() + " is not reachable");
  // Runs one command on the open connection and hands over its reply. Pointers go with explicit
  // sizes, so arguments may contain zero bytes.
  const auto run = [&](const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    std::vector<size_t> sizes;
    for (const auto& arg : argv) {
      args.push_back(arg.data());
      sizes.push_back(arg.size());
    }
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(context.get(), static_cast<int>(args.size()), args.data(), sizes.data()));
    // Null means that the connection failed. An error reply from Redis is a normal reply and
    // reaches the caller as text, so callers check for it themselves.
    if (reply == nullptr) throw std::runtime_error("redis at " + address() + " did not answer");
    return std::unique_ptr<redisReply, decltype(&freeReplyObject)>(reply, freeReplyObject);
  };
  if (!options_.requirepass.empty()) run({"AUTH", options_.requirepass});
  std::vector<std::string> out;
  // A lambda cannot name itself, so it receives itself as self to recurse. Nested arrays lose
  // their shape: [1, ["a", nil]] becomes "1", "a", "".
  const auto flatten = [&out](const redisReply& r, const auto& self) -> void {
    if (r.type == REDIS_REPLY_ARRAY) {
      for (size_t i = 0; i < r.elements; ++i) self(*r.element[i], self);
    } else if (r.type == REDIS_REPLY_INTEGER) {
      out.push_back(std::to_string(r.integer));
    } else {
      out.emplace_back(r.str == nullptr ? "" : std::string(r.str, r.len));
    }
  };
  // The reply is a temporary that lives until this statement ends, and flatten copies the texts
  // out before that.
  flatten(*run(command), flatten);
  return out;
}

std::string RedisServer::LogTail() const { return testsupport::LogTail(dir_ / "redis.log"); }

}  // namespace ubff::testsupport
