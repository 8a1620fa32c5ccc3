// A small blocking HTTP/1.1 client over a plain socket, for tests: it can send well-formed
// requests and raw (malformed) bytes alike, and reuse its connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ubff::testsupport {

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> chunks;  // a chunked body's chunks, in order
  bool complete = true;             // false: a chunked body that ended without its last chunk
  std::string Header(const std::string& name) const;  // first value, case-insensitive; "" when absent
  bool HasHeader(const std::string& name) const;
};

class HttpClient {
 public:
  explicit HttpClient(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a request on the kept-alive connection (reconnecting when needed).
  std::optional<HttpAnswer> Request(const std::string& method, const std::string& target,
                                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                                    const std::string& body = {});
  // Sends raw bytes and reads one answer; nothing when the server closed without answering.
  std::optional<HttpAnswer> Raw(const std::string& bytes);
  // Sends raw bytes on the connection (opening one when needed) and neither reads nor closes.
  void Send(const std::string& bytes);
  // Sends raw bytes and reads one answer, keeping the connection.
  std::optional<HttpAnswer> SendAndRead(const std::string& bytes);
  // Sends raw bytes and closes at once, without reading.
  void SendAndClose(const std::string& bytes);
  // Whether the server closed the connection (reads EOF within the timeout).
  bool ServerClosed();
  // Called with each chunk of a chunked answer as it is read, before the rest.
  void OnChunk(std::function<void(const std::string&)> on_chunk) { on_chunk_ = std::move(on_chunk); }

 private:
  bool Connect();
  void Close();
  std::optional<HttpAnswer> ReadAnswer();
  uint16_t port_;
  std::chrono::milliseconds timeout_;
  int fd_ = -1;
  std::string pending_;
  std::function<void(const std::string&)> on_chunk_;
};

}  // namespace ubff::testsupport
