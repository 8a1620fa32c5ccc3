/*
 * Passes bytes both ways between clients and one Redis server from a single thread around poll,
 * and counts the commands on their way in. Each accepted client gets its own server connection,
 * and the two live and close together as a Pair. Data is pulled into a buffer per direction and
 * pushed on as the other side takes it. Only the atomic counter changes while other threads look
 * on; the pairs belong to Run, and the destructor reaches it through the wake pipe alone.
 */
#include "support/redis_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/server_process.h"

namespace ubff::testsupport {
namespace {

constexpr size_t kHeld = 1 << 20;  // what one side may hold unsent before its sender is not read

// A side is read while what it sends has room on the way, and written while it has something coming.
short Events(const std::string& from_it, const std::string& to_it) {
  return static_cast<short>((from_it.size() < kHeld ? POLLIN : 0) | (to_it.empty() ? 0 : POLLOUT));
}

void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One client's connection and its server's, with what each way holds still unsent.
struct Pair {
  int client = -1;
  int server = -1;
  std::string to_server, to_client;
  // Redis commands are arrays in the same wire format as replies, so the reply reader can split
  // the client's stream into commands.
  std::unique_ptr<redisReader, decltype(&redisReaderFree)> commands{redisReaderCreate(), redisReaderFree};

  ~Pair() {
    ::close(client);
    ::close(server);
  }
};

// Reads what `from` has into `into`; false when it has closed or failed.
bool Pull(int from, std::string& into) {
  char buf[65536];
  const ssize_t n = ::recv(from, buf, sizeof buf, 0);
  if (n > 0) into.append(buf, static_cast<size_t>(n));
  // A result of 0 is the peer's orderly close; having nothing to read just now is not a failure.
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// Writes what it can of `out` to `to`; false when `to` has failed.
bool Push(int to, std::string& out) {
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
  // the test program. What did not fit stays in the buffer for the next round.
  const ssize_t n = ::send(to, out.data(), out.size(), MSG_NOSIGNAL);
  if (n > 0) out.erase(0, static_cast<size_t>(n));
  return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

RedisRelay::RedisRelay(int server_port) : server_port_(server_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t size = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(listener_, 512) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the redis relay cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // Run accepts until nothing is waiting; a blocking listener would stop the whole relay there.
  NonBlocking(listener_);
  thread_ = std::thread([this] { Run(); });
}

RedisRelay::~RedisRelay() {
  (void)!::write(wake_[1], "x", 1);
  // The thread must be gone before the descriptors it polls are closed.
  thread_.join();
  for (int fd : {listener_, wake_[0], wake_[1]}) ::close(fd);
}

std::string RedisRelay::address() const { return "127.0.0.1:" + std::to_string(port_); }

void RedisRelay::Run() {
  // A list, since a Pair can be neither copied nor moved, and erasing one leaves the others in
  // place.
  std::list<Pair> pairs;
  while (true) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& p : pairs) {
      fds.push_back({p.client, Events(p.to_server, p.to_client), 0});
      fds.push_back({p.server, Events(p.to_client, p.to_server), 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    auto it = pairs.begin();
    // Entries 0 and 1 are the wake pipe and the listener, so pair k sits at 2 + 2k and 3 + 2k. New
    // clients are accepted only after this loop, which keeps the list and fds in step.
    for (size_t i = 2; i < fds.size(); i += 2) {
      Pair& p = *it;
      const short from_client = fds[i].revents, from_server = fds[i + 1].revents;
      bool open = true;
      if (from_client & (POLLIN | POLLHUP | POLLERR)) {
        // Earlier bytes may still wait unsent in the buffer; feeding only the new ones avoids
        // counting a command twice.
        const size_t before = p.to_server.size();
        open = Pull(p.client, p.to_server);
        redisReaderFeed(p.commands.get(), p.to_server.data() + before, p.to_server.size() - before);
        void* command = nullptr;
        // Counts on arrival, before anything is sent on, so a frozen server does not hold the
        // count back. If two and a half commands arrive, two are counted, and the reader keeps the
        // half until its rest comes.
        while (redisReaderGetReply(p.commands.get(), &command) == REDIS_OK && command != nullptr) {
          freeReplyObject(command);
          ++commands_;
        }
      }
      if (open && (from_server & (POLLIN | POLLHUP | POLLERR))) open = Pull(p.server, p.to_client);
      if (open && !p.to_server.empty()) open = Push(p.server, p.to_server);
      if (open && !p.to_client.empty()) open = Push(p.client, p.to_client);
      it = open ? std::next(it) : pairs.erase(it);
    }
    if (fds[1].revents & POLLIN) {
      while (true) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) break;
        auto& p = pairs.emplace_back();
        p.client = client;
        p.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = Loopback(server_port_);
        // Connects while the socket still blocks, so the result is known here; it becomes
        // non-blocking only afterwards.
        if (::connect(p.server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
          pairs.pop_back();  // the server is down: so is this connection
          continue;
        }
        NonBlocking(p.server);
      }
    }
  }
}

}  // namespace ubff::testsupport
