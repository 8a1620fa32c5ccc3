// Streaming routes: the body read in pieces as the handler asks for it, the answer written in
// chunks as the handler writes them, and what the client gets when either side breaks off.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>

#include "http/server.h"
#include "rt/runtime.h"
#include "support/gate.h"
#include "support/http_client.h"

namespace ubff::http {
namespace {

using testsupport::HttpClient;

std::string Post(const std::string& path, const std::string& body, const std::string& extra_headers = {}) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + extra_headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string Chunked(const std::string& path, const std::vector<std::string>& chunks, bool last = true) {
  std::string r = "POST " + path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const auto& c : chunks) r += fmt::format("{:x}\r\n{}\r\n", c.size(), c);
  return last ? r + "0\r\n\r\n" : r;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto router = std::make_shared<Router>();
    // Reads the body 5 bytes at a time: "sizes|body", or the read's error.
    router->Add({"POST", "/pieces", "Pieces",
                 [this](Request& req, Response& resp) {
                   ++handled;
                   std::string sizes, body;
                   char buf[5];
                   for (;;) {
                     auto n = req.stream->Read(buf);
                     if (!n) return resp.SetBody(200, "text/plain", "failed: " + n.error().Text());
                     sizes += std::to_string(*n) + ",";
                     body.append(buf, *n);
                     if (*n < sizeof buf) break;
                   }
                   resp.SetBody(200, "text/plain", sizes + "|" + body);
                 },
                 true});
    router->Add({"POST", "/unread", "Unread", [](Request&, Response& resp) { resp.SetBody(200, "text/plain", "not read"); },
                 true});
    // Writes the chunks named in the query ("ab,cd"); "end=no" leaves the answer unfinished,
    // "wait=1" waits after each chunk until the test has seen the time-out cut the answer off.
    router->Add({"GET", "/chunks", "Chunks",
                 [this](Request& req, Response& resp) {
                   Headers head;
                   head.Add("Content-Type", "application/octet-stream");
                   head.Add("X-Kind", "chunks");
                   req.stream->Head(201, std::move(head));
                   std::string q = req.query;
                   const bool finish = q.find("end=no") == std::string::npos;
                   const bool wait = q.find("wait=1") != std::string::npos;
                   q = q.substr(0, q.find('&'));
                   for (size_t i = 0; i <= q.size();) {
                     size_t j = std::min(q.find(',', i), q.size());
                     if (!req.stream->Write(q.substr(i, j - i))) return;
                     if (wait) timed_out.Pass(req.ctx.fiber);
                     i = j + 1;
                   }
                   if (finish) (void)req.stream->Finish();
                   resp.SetBody(500, "text/plain", "not sent once a chunk went out");
                 },
                 true});
    // Sets a head, writes nothing and answers as usual.
    router->Add({"GET", "/plain", "Plain",
                 [](Request& req, Response& resp) {
                   req.stream->Head(200, {});
                   resp.SetBody(404, "application/json", R"({"code":30201})");
                 },
                 true});
    ServerOptions o;
    o.host = "127.0.0.1";
    o.max_bytes = 1024;
    o.timeout = std::chrono::milliseconds(300);
    server = std::make_unique<Server>(runtime, o, router);
    server->Start();
  }
  // A held handler finishes, also when a test failed before it let it go.
  void TearDown() override { timed_out.Open(); }

  rt::Runtime runtime{{.io_threads = 2}};
  testsupport::Gate timed_out;
  std::unique_ptr<Server> server;
  std::atomic<int> handled{0};
};

TEST_F(StreamTest, TheBodyComesInThePiecesAskedFor) {
  HttpClient c(server->port());
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {Post("/pieces", ""), "0,|"},
      {Post("/pieces", "abc"), "3,|abc"},
      {Post("/pieces", "abcdefghij"), "5,5,0,|abcdefghij"},  // the end on a piece's border: one more, empty
      {Post("/pieces", "abcdefghijkl"), "5,5,2,|abcdefghijkl"},
      {Chunked("/pieces", {"ab", "cdefg", "h"}), "5,3,|abcdefgh"},
      {Chunked("/pieces", {}), "0,|"},
  };
  for (const auto& c_ : cases) {
    auto a = c.SendAndRead(c_.request);  // one connection: each body read to its end leaves it usable
    ASSERT_TRUE(a) << c_.answer;
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, c_.answer);
    EXPECT_NE(a->Header("Connection"), "close");
  }
}

TEST_F(StreamTest, ABodyPastTheLimitIsAnswered413WhateverTheHandlerSays) {
  HttpClient announced(server->port());
  auto a = announced.SendAndRead(Post("/pieces", std::string(1025, 'x')));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);
  EXPECT_EQ(handled, 0);  // refused by its length, before any handler

  HttpClient chunked(server->port());
  a = chunked.SendAndRead(Chunked("/pieces", {std::string(1000, 'x'), std::string(100, 'y')}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);
  EXPECT_EQ(a->body, "request body too large");
  EXPECT_TRUE(chunked.ServerClosed());
  EXPECT_EQ(handled, 1);

  HttpClient malformed(server->port());
  a = malformed.SendAndRead("POST /pieces HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);
  EXPECT_TRUE(malformed.ServerClosed());
}

TEST_F(StreamTest, ABodyLeftUnreadEndsTheConnectionAfterTheAnswer) {
  HttpClient c(server->port());
  // The unread body must not be taken for the next request.
  auto a = c.SendAndRead(Post("/unread", "GET /chunks?x HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "not read");
  EXPECT_EQ(a->Header("Connection"), "close");
  EXPECT_TRUE(c.ServerClosed());
}

TEST_F(StreamTest, ABodyThatStallsTimesOut) {
  HttpClient c(server->port());
  c.Send("POST /pieces HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly a part");
  auto a = c.SendAndRead("");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
  EXPECT_EQ(a->body, "request timed out");
  EXPECT_TRUE(c.ServerClosed());
}

TEST_F(StreamTest, AContinueIsSentBeforeTheBodyIsRead) {
  HttpClient c(server->port());
  auto interim = c.SendAndRead("POST /pieces HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  auto a = c.SendAndRead("abc");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "3,|abc");
}

TEST_F(StreamTest, ChunksGoOutAsWrittenAndTheFinishEndsTheAnswer) {
  HttpClient c(server->port());
  auto a = c.Request("GET", "/chunks?ab,,cde");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 201);
  EXPECT_EQ(a->Header("X-Kind"), "chunks");
  EXPECT_EQ(a->Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(a->HasHeader("Content-Length"));
  EXPECT_TRUE(a->complete);
  EXPECT_EQ(a->chunks, (std::vector<std::string>{"ab", "cde"}));  // the empty write wrote nothing
  // The connection takes the next request.
  a = c.Request("GET", "/chunks?x");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "x");
}

TEST_F(StreamTest, AnUnfinishedAnswerIsCutOff) {
  for (const char* target : {"/chunks?ab,cd&end=no", "/chunks?ab,cd&wait=1"}) {
    HttpClient c(server->port());
    auto a = c.Request("GET", target);
    ASSERT_TRUE(a) << target;
    EXPECT_EQ(a->status, 201) << target;
    EXPECT_FALSE(a->complete) << target;  // no terminating chunk, and nothing after the chunks
    EXPECT_EQ(a->body.substr(0, 2), "ab") << target;
    EXPECT_TRUE(c.ServerClosed()) << target;
  }
  timed_out.Open();
}

TEST_F(StreamTest, NothingWrittenLeavesTheUsualAnswer) {
  HttpClient c(server->port());
  auto a = c.Request("GET", "/plain");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(a->body, R"({"code":30201})");
  EXPECT_EQ(a->Header("Content-Length"), "14");
  a = c.Request("GET", "/plain");  // and the connection stays usable
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 404);
}

}  // namespace
}  // namespace ubff::http
