/*
 * A blocking HTTP/1.1 client on a loopback socket that parses the answers itself, so that tests
 * can also send arbitrary bytes. The sending methods open the connection when needed, and
 * ReadAnswer takes one answer from it. Bytes received beyond that answer stay buffered for the
 * next one, so the buffer belongs to the current connection and is cleared when a new one is made.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ubff::testsupport {
namespace {

// Header names are compared without regard to case, as HTTP requires.
bool IEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// Gives the first match, or an empty string when there is none; HasHeader tells a missing header
// from an empty one.
std::string HttpAnswer::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return v;
  return {};
}

bool HttpAnswer::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return IEquals(h.first, name); });
}

HttpClient::HttpClient(uint16_t port, std::chrono::milliseconds timeout) : port_(port), timeout_(timeout) {}
HttpClient::~HttpClient() { Close(); }

bool HttpClient::Connect() {
  if (fd_ >= 0) return true;
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return false;
  // Turns off Nagle's algorithm, so small writes go out without waiting for earlier ones to be
  // acknowledged.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    return false;
  }
  // Bytes left from an earlier connection would otherwise be read as the start of the next answer.
  pending_.clear();
  return true;
}

void HttpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<HttpAnswer> HttpClient::Request(const std::string& method, const std::string& target,
                                              const std::vector<std::pair<std::string, std::string>>& headers,
                                              const std::string& body) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // A POST states its length even when the body is empty, so the server knows that none follows.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  // Each attempt has its own full time-out, so a silent server can hold the caller for about twice
  // timeout_.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!Connect()) return std::nullopt;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the test program. A partial send counts as a failure.
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      auto answer = ReadAnswer();
      if (answer) return answer;
    }
    Close();  // a kept-alive connection the server had closed: try once on a new one
  }
  return std::nullopt;
}

// Uses a connection of its own, closed before and after, so odd bytes cannot disturb a kept-alive
// one.
std::optional<HttpAnswer> HttpClient::Raw(const std::string& bytes) {
  Close();
  if (!Connect()) return std::nullopt;
  ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  auto answer = ReadAnswer();
  Close();
  return answer;
}

// Leaves the connection open and reads nothing, so a request can be sent in pieces and completed
// with SendAndRead.
void HttpClient::Send(const std::string& bytes) {
  if (fd_ < 0 && !Connect()) return;
  ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::optional<HttpAnswer> HttpClient::SendAndRead(const std::string& bytes) {
  if (fd_ < 0 && !Connect()) return std::nullopt;
  ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return ReadAnswer();
}

void HttpClient::SendAndClose(const std::string& bytes) {
  Close();
  if (!Connect()) return;
  ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  Close();
}

// Waits up to the time-out for the server to act. Only an orderly close, where recv returns 0,
// counts; a time-out, a reset or arriving data gives false. Having no socket counts as closed.
bool HttpClient::ServerClosed() {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) return false;
  char c;
  return ::recv(fd_, &c, 1, 0) == 0;
}

std::optional<HttpAnswer> HttpClient::ReadAnswer() {
  // One deadline covers the whole answer, so a server that trickles bytes cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  auto fill = [&]() -> bool {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  };
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  HttpAnswer a;
  std::string head = pending_.substr(0, end);
  pending_.erase(0, end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  auto sp = status_line.find(' ');
  if (sp == std::string::npos) return std::nullopt;
  // For "HTTP/1.1 200 OK" the space is at index 8; atoi reads from index 9 and stops at the next
  // space, giving 200.
  a.status = std::atoi(status_line.c_str() + sp + 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      // For a value that is blank the search returns npos, and erase then removes all of it.
      v.erase(0, v.find_first_not_of(' '));
      a.headers.emplace_back(line.substr(0, colon), v);
    }
    pos = e + 2;
  }
  if (a.Header("Transfer-Encoding").find("chunked") != std::string::npos) {
    // An answer cut off between or inside chunks is returned with the chunks received so far and
    // marked incomplete, whereas a short Content-Length body gives no answer.
    auto cut_off = [&a] {
      a.complete = false;
      return a;
    };
    for (;;) {
      while ((end = pending_.find("\r\n")) == std::string::npos)
        if (!fill()) return cut_off();
      // The size is hexadecimal and parsing stops at the first other character: "1a" gives 26.
      const size_t size = std::strtoul(pending_.c_str(), nullptr, 16);
      if (size == 0) {
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos)  // the size line, no trailers
          if (!fill()) return cut_off();
        pending_.erase(0, end + 4);
        return a;
      }
      pending_.erase(0, end + 2);
      // The extra 2 is the line break after the data: a chunk of 26 needs 28 bytes buffered, and
      // all 28 are removed below.
      while (pending_.size() < size + 2)
        if (!fill()) return cut_off();
      a.chunks.push_back(pending_.substr(0, size));
      a.body += a.chunks.back();
      pending_.erase(0, size + 2);
      // Runs before the next chunk is parsed, so a test can react while the answer is still under
      // way.
      if (on_chunk_) on_chunk_(a.chunks.back());
    }
  }
  // Without the header this is 0, and the body is empty.
  size_t length = static_cast<size_t>(std::atoll(a.Header("Content-Length").c_str()));
  while (pending_.size() < length)
    if (!fill()) return std::nullopt;
  a.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return a;
}

}  // namespace ubff::testsupport
