// File transfer over HTTP: against staged file-service answers (message by message, failing
// part-way when asked) and against the stand-in file service, and the two helpers that move
// files between the local disk and that service.
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <boost/json/parse.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/error_codes.h"
#include "bulk/file_transfer.h"
#include "devbackend/lib/platform/file_backend.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/file/file.grpc.pb.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace fs = std::filesystem;
namespace pb = qix::svc::file;
using testsupport::FakeBackend;
using testsupport::HttpAnswer;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kUpload = "/qix.svc.file.FileService/UploadFile";
constexpr const char* kDownload = "/qix.svc.file.FileService/DownloadFile";
constexpr const char* kGetFile = "/qix.svc.file.FileService/GetFile";
constexpr const char* kAudit = "/qix.svc.audit_log.AuditLogService/CreateAuditLog";

boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

// Repeats a to z, so that lost, doubled or swapped chunks show. 2048 is 78 * 26 + 20, so the
// second chunk of a body starts with "u" and not with "a" again.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Writes the request by hand, without a Content-Length, so the server cannot know the size in
// advance. Each part has at most 1000 bytes and is led by its size in hex: 9000 bytes become nine
// parts marked 3e8, then the closing zero chunk. An empty body is the zero chunk alone.
std::string Chunked(const std::string& target, const Headers& headers, const std::string& body) {
  std::string r = "POST " + target + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n";
  for (const auto& [k, v] : headers) r += k + ": " + v + "\r\n";
  r += "\r\n";
  for (size_t at = 0; at < body.size(); at += 1000) {
    const std::string part = body.substr(at, 1000);
    r += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
  }
  return r + "0\r\n\r\n";
}

// Content-MD5 is sent empty on purpose: binding wants the header to be there but accepts it
// without a value.
Headers UploadHeaders(const std::string& source = "import_export", const std::string& filename = "report.xls",
                      const std::string& content_type = "text/plain") {
  return {{"X-Wuvo-Req-From", "BS-AdminPlatform"},
          {"source", source},
          {"filename", filename},
          {"Content-MD5", ""},
          {"Content-Type", content_type}};
}

// A background context on the test's own thread, as a task would have one.
struct Background {
  explicit Background(const app::ServiceContext& svc) : ctx{svc, rc, logging::Logger()} {}
  // Stands before ctx because ctx is built from it, and members are built in declaration order.
  http::RequestContext rc{.fiber = rt::Fiber::Thread()};
  app::Ctx ctx;
};

// Against staged answers of the file service.
struct FileRoutes : ::testing::Test {
  testsupport::TestStack stack;
  testsupport::HttpClient client{stack.port()};

  void SetUp() override {
    stack.backend().On<qix::svc::audit_log::CreateAuditLogRequest, google::protobuf::Empty>(
        kAudit, [](const auto&, auto&) { return grpc::Status::OK; });
    StageUpload(grpc::Status::OK);
  }
  // The uri is put out even for an error answer, and the tests then expect the error's code, so
  // the status outranks the message. The status is captured by value because the handler runs
  // after this function has returned.
  void StageUpload(grpc::Status answer) {
    stack.backend().OnRaw(kUpload, [answer](const testsupport::RecordedCall&, std::vector<std::string>& out) {
      pb::UploadFileResponse resp;
      resp.set_uri("0123456789abcdef0123456789abcdef");
      out.push_back(resp.SerializeAsString());
      return answer;
    });
  }
  std::optional<HttpAnswer> Upload(const std::string& body, const Headers& headers = UploadHeaders()) {
    return client.Request("POST", "/v2/file/upload-file", headers, body);
  }
  // Gives -1 for no answer or a status other than 200, a value no table expects. Refusals by the
  // route itself arrive as status 200 with their code in the envelope.
  int64_t UploadCode(const Headers& headers) {
    auto a = Upload("content", headers);
    if (!a || a->status != 200) return -1;
    return Json(a->body).at("code").as_int64();
  }
  // Only the newest upload call is read, one parsed message for each message of its stream. The
  // result is empty if there was no upload.
  std::vector<pb::UploadFileRequest> LastUpload() {
    std::vector<pb::UploadFileRequest> out;
    auto calls = stack.backend().Calls(kUpload);
    if (calls.empty()) return out;
    for (const auto& m : calls.back().requests) {
      out.emplace_back();
      out.back().ParseFromString(m);
    }
    return out;
  }
  std::optional<HttpAnswer> Download(const std::string& uri = "abc") {
    return client.Request("GET", "/v2/file/download-file?uri=" + uri, {{"X-Wuvo-Req-From", "BS-AdminPlatform"}});
  }
};

TEST_F(FileRoutes, UploadsGoOutInChunksOfAtMost2048BytesTheLastCarryingTheEnd) {
  // A chunk shorter than 2048 bytes is the end mark. 5000 is 2048 + 2048 + 904, and the 904 ends
  // it. 4096 fills its chunks exactly, so an empty message has to follow. An empty body still
  // sends one message, which carries the source, name and MD5.
  const struct {
    size_t size;
    std::vector<size_t> messages;
  } cases[] = {
      {0, {0}},
      {100, {100}},
      {2048, {2048, 0}},
      {4096, {2048, 2048, 0}},
      {5000, {2048, 2048, 904}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string body = Bytes(c.size);
    // The letters are declared as JSON but are not JSON, so the route must pass them on without
    // parsing. One MD5 value is used for five different bodies, so the route forwards it without
    // comparing it with the data.
    auto a = Upload(body, {{"X-Wuvo-Req-From", "BS-AdminPlatform"},
                           {"source", "import_export"},
                           {"filename", "./template-user-1700000000.xls"},
                           {"Content-MD5", "0cc175b9c0f1b6a831c399e269772661"},
                           {"Content-Type", "application/json"}});
    ASSERT_TRUE(a);
    EXPECT_EQ(Json(a->body), Json(R"({"code":200,"message":"succeed","data":{"uri":"0123456789abcdef0123456789abcdef"}})"));
    std::string sent;
    std::vector<size_t> sizes;
    // The source, name and MD5 are repeated in each message, not only in the first.
    for (const auto& m : LastUpload()) {
      EXPECT_EQ(m.source(), "import_export");
      EXPECT_EQ(m.filename(), "./template-user-1700000000.xls");
      EXPECT_EQ(m.filemd5(), "0cc175b9c0f1b6a831c399e269772661");
      sizes.push_back(m.data().size());
      sent += m.data();
    }
    EXPECT_EQ(sizes, c.messages);
    EXPECT_EQ(sent, body);
  }
}

TEST_F(FileRoutes, SourceAndNameAreJudgedAsTheyDecode) {
  // The checks apply to the decoded value. "%252e%252e%252fx.xls" decodes to "%2e%2e%2fx.xls",
  // which still holds escapes and is refused, while "50%25.xls" decodes to "50%.xls" and passes,
  // so a leftover percent sign alone does no harm.
  const struct {
    std::string source;
    std::string filename;
    int64_t code;
  } cases[] = {
      {"import_export", "./template-user-1700000000.xls", 200},
      {"import_export", "%E6%8A%A5%E8%A1%A8.xls", 200},
      {"import_export", "reports/2024.xls", 200},
      {"import_export", "50%25.xls", 200},  // a literal percent sign
      {"import_export", "my report.xls", 30207},
      {"import_export", "my+report.xls", 30207},  // "+" decodes to a space
      {"import_export", "../x.xls", 30207},
      {"import_export", "%2e%2e%2fx.xls", 30207},
      {"import_export", "..%2fx.xls", 30207},
      {"import_export", "%252e%252e%252fx.xls", 30207},  // encoded twice
      {"import_export", "a/..", 30207},
      {"import_export", "/etc/passwd", 30207},
      {"import_export", "%2Fetc%2Fpasswd", 30207},
      {"import_export", "..%5Cx.xls", 30207},
      {"import_export", "x.xls%00.png", 30207},
      {"import_export", "x%0d%0a.xls", 30207},
      {"import_export", "%zz.xls", 30207},  // does not decode
      {"import/export", "x.xls", 30206},
      {"import%2Fexport", "x.xls", 30206},
      {"..", "x.xls", 30206},
      {"%2e%2e", "x.xls", 30206},
      {"import_export%5C", "x.xls", 30206},
      {"import%00export", "x.xls", 30206},
      {"import export", "x.xls", 30206},
      {"import_export/", "my report.xls", 30206},  // the source is judged first
  };
  for (const auto& c : cases) {
    // 30206 blames the source and 30207 the name. A slash inside a name is accepted, as in
    // "reports/2024.xls", but the source may not contain one, plain or encoded.
    EXPECT_EQ(UploadCode(UploadHeaders(c.source, c.filename)), c.code) << c.source << " " << c.filename;
  }
  EXPECT_EQ(stack.backend().Calls(kUpload).size(), 4u);  // nothing refused reached the file service
}

TEST_F(FileRoutes, ClientUploadsNeedAnAllowedContentType) {
  // The type is compared with case, so "Text/plain" is refused, and a charset after the type does
  // not matter. An empty value is refused here with a code, whereas a missing header would already
  // fail binding.
  const struct {
    std::string content_type;
    int64_t code;
  } cases[] = {
      {"image/png", 200},
      {"text/plain; charset=utf-8", 200},
      {"application/jsonp", 200},
      {"video/mp4", 30009},
      {"Text/plain", 30009},
      {"", 30009},
  };
  // The name stays "x.png" in each row, so the header decides and not the extension: "text/plain"
  // is accepted for it.
  for (const auto& c : cases)
    EXPECT_EQ(UploadCode(UploadHeaders("import_export", "x.png", c.content_type)), c.code) << c.content_type;
  // The name is judged before the content type.
  EXPECT_EQ(UploadCode(UploadHeaders("import_export", "../x.mp4", "video/mp4")), 30207);
  EXPECT_EQ(stack.backend().Calls(kUpload).size(), 3u);

  // Missing headers fail binding.
  auto a = Upload("x", {{"X-Wuvo-Req-From", "BS-AdminPlatform"}, {"source", "s"}, {"filename", "f"}, {"Content-Type", "text/plain"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);
  // Binding failures are plain text with status 400 and not an envelope, so the body is compared
  // as it stands.
  EXPECT_EQ(a->body, "field \"Content-MD5\" is not set\n");
}

TEST_F(FileRoutes, TheServiceRefusalsBecomeTheirCodes) {
  // A transport failure brings no code of the service, so the route falls back to 30203, its
  // general upload failure.
  const struct {
    grpc::Status answer;
    int64_t code;
  } cases[] = {
      {FakeBackend::Error(56, 30209, "md5"), 30209},
      {FakeBackend::Error(42, 30210, "too large"), 30210},
      {FakeBackend::Error(41, 30203, "failed"), 30203},
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), 30203},
  };
  for (const auto& c : cases) {
    StageUpload(c.answer);
    EXPECT_EQ(UploadCode(UploadHeaders()), c.code) << c.code;
  }
}

TEST_F(FileRoutes, TheUploadIsAuditedByItsDecodedPath) {
  auto a = Upload("x", UploadHeaders("import_export", "%E6%8A%A5%E8%A1%A8.xls"));
  ASSERT_TRUE(a);
  // The audit may come in after the HTTP answer, so it is waited for before it is read.
  ASSERT_TRUE(stack.backend().WaitForCalls(kAudit, 1));
  auto events = stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(kAudit);
  EXPECT_EQ(events[0].audit_log().event(), "上传文件");
  // The bytes E6 8A A5 and E8 A1 A8 are the two characters of the name in UTF-8. Source and name
  // are joined by a slash.
  EXPECT_EQ(events[0].audit_log().message(), "上传import_export/报表.xls");

  // A refused upload is audited too; a path that does not decode leaves the message bare.
  a = Upload("x", UploadHeaders("import_export", "%zz.xls"));
  ASSERT_TRUE(a);
  ASSERT_TRUE(stack.backend().WaitForCalls(kAudit, 2));
  events = stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(kAudit);
  EXPECT_EQ(events[1].audit_log().message(), "上传");
}

TEST_F(FileRoutes, DownloadErrorsBeforeTheFirstByteAnswerTheEnvelope) {
  const struct {
    grpc::Status answer;
    int64_t code;
  } cases[] = {
      {FakeBackend::Error(44, 30201, "file not found"), 30201},
      {FakeBackend::Error(41, 30202, "failed"), 30202},
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), 30202},
  };
  for (const auto& c : cases) {
    // The handler holds c by reference. That works because each round stages a new one before its
    // download, and no download follows the loop.
    stack.backend().OnRaw(kDownload, [&c](const auto&, auto&) { return c.answer; });
    auto a = Download();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->Header("Content-Type"), "application/json; charset=utf-8");
    // No byte of the file had been sent, so the server could still choose an ordinary JSON answer
    // in place of a chunked one.
    EXPECT_FALSE(a->HasHeader("Transfer-Encoding"));
    EXPECT_EQ(Json(a->body).at("code"), c.code);
  }
  EXPECT_EQ(stack.backend().Requests<pb::DownloadFileRequest>(kDownload).back().uri(), "abc");
}

TEST_F(FileRoutes, ADownloadFailingPartWayIsCutOffWithoutAnEnvelope) {
  stack.backend().OnStream(kDownload, [](const auto&, const FakeBackend::Send& send) {
    pb::DownloadFileResponse chunk;
    for (const char* data : {"first,", "second"}) {
      chunk.set_data(data);
      // A false from send means that nobody takes the stream any more, so the handler stops there.
      if (!send(chunk.SerializeAsString())) return grpc::Status::CANCELLED;
    }
    return FakeBackend::Error(41, 30202, "disk failed");
  });
  auto a = Download();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // Status 200 and both chunks were already out when the error came. All the server can do is end
  // the body without its last chunk, which the client sees as incomplete.
  EXPECT_FALSE(a->complete);
  EXPECT_EQ(a->body, "first,second");
  // After a body that was cut off the connection cannot carry another answer, so it has to be
  // closed.
  EXPECT_TRUE(client.ServerClosed());
}

TEST_F(FileRoutes, ADownloadIsWrittenChunkByChunkAsItArrives) {
  constexpr int kChunks = 20;
  std::mutex mu;
  std::condition_variable cv;
  int received = 0;
  bool kept_pace = true;
  // Called for each chunk while Download is still reading, which wakes the backend's handler
  // below.
  client.OnChunk([&](const std::string&) {
    std::lock_guard lock(mu);
    ++received;
    cv.notify_all();
  });
  // Each chunk is sent only once the client has the one before: a download held back anywhere
  // on its way would stall here.
  stack.backend().OnStream(kDownload, [&](const auto&, const FakeBackend::Send& send) {
    pb::DownloadFileResponse chunk;
    for (int i = 0; i < kChunks; ++i) {
      chunk.set_data(fmt::format("chunk {:02};", i));
      if (!send(chunk.SerializeAsString())) return grpc::Status::CANCELLED;
      std::unique_lock lock(mu);
      // After chunk 0 the handler waits until one chunk has been received, after chunk 1 until two
      // have. If something on the way collected the chunks, none would arrive and the five seconds
      // would run out.
      if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return received > i; })) {
        kept_pace = false;
        // Leaving the loop still ends the stream with OK, so a stalled run fails on kept_pace and
        // does not hang.
        break;
      }
    }
    return grpc::Status::OK;
  });
  auto a = Download();
  ASSERT_TRUE(a);
  EXPECT_TRUE(kept_pace);
  EXPECT_TRUE(a->complete);
  // One service message becomes one HTTP chunk, neither merged nor split.
  ASSERT_EQ(a->chunks.size(), static_cast<size_t>(kChunks));
  EXPECT_EQ(a->chunks[7], "chunk 07;");
  EXPECT_EQ(a->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(a->Header("Cache-Control"), "no-cache");
  // An empty file is an empty answer, and the connection goes on.
  stack.backend().OnRaw(kDownload, [](const auto&, auto&) { return grpc::Status::OK; });
  a = Download();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->complete);
  EXPECT_EQ(a->body, "");
}

TEST_F(FileRoutes, AClientThatGoesAwayEndsTheDownloadStream) {
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    bool first_sent = false;
    bool cancelled = false;
  };
  auto seen = std::make_shared<Seen>();  // the backend's thread may outlive a failed test
  stack.backend().OnStream(kDownload, [seen](const auto&, const FakeBackend::Send& send) {
    pb::DownloadFileResponse chunk;
    chunk.set_data(std::string(1024, 'x'));
    // About 100 MB in all, far more than buffers on the way should hold, so the sends cannot all
    // succeed unread. The bound still ends the handler if the disconnect goes unnoticed.
    for (int i = 0; i < 100000; ++i) {
      // Sent before the lock is taken: a send may block, and the test must be able to look at the
      // flags meanwhile.
      const bool sent = send(chunk.SerializeAsString());
      std::lock_guard lock(seen->mu);
      (sent ? seen->first_sent : seen->cancelled) = true;
      seen->cv.notify_all();
      if (!sent) return grpc::Status::CANCELLED;
    }
    return grpc::Status::OK;
  });
  {
    testsupport::HttpClient gone(stack.port());
    // Only sends the request. Nothing reads the answer, so the download is still running when this
    // client is closed.
    gone.Send("GET /v2/file/download-file?uri=abc HTTP/1.1\r\nHost: x\r\nX-Wuvo-Req-From: CS\r\n\r\n");
    std::unique_lock lock(seen->mu);
    // Waits for the first chunk, so that the disconnect falls into a running download and not
    // before its start. The lock, declared after the client, is released before the client closes.
    ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen->first_sent; }));
  }  // closed without reading the rest
  std::unique_lock lock(seen->mu);
  EXPECT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen->cancelled; }));
}

TEST_F(FileRoutes, GetFileAnswersMd5AndSize) {
  stack.backend().On<pb::GetFileRequest, pb::GetFileResponse>(kGetFile, [](const pb::GetFileRequest& req, pb::GetFileResponse& resp) {
    if (req.uri() != "abc") return FakeBackend::Error(44, 30201, "");
    // The MD5 and size are passed on as the service gave them, the size as a JSON number.
    resp.set_md5("900150983cd24fb0d6963f7d28e17f72");
    resp.set_size(3);
    return grpc::Status::OK;
  });
  Headers h{{"X-Wuvo-Req-From", "BS-AdminPlatform"}, {"Content-Type", "application/json"}};
  auto a = client.Request("POST", "/v2/file/get-file", h, R"({"uri":"abc"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body), Json(R"({"code":200,"message":"succeed","data":{"md5":"900150983cd24fb0d6963f7d28e17f72","size":3}})"));
  a = client.Request("POST", "/v2/file/get-file", {{"X-Wuvo-Req-From", "BS-AdminPlatform"}, {"Accept-Language", "en"},
                                                   {"Content-Type", "application/json"}}, R"({"uri":"nope"})");
  ASSERT_TRUE(a);
  // The service sent an empty message with its error, so this English text was chosen from the
  // code and the Accept-Language header.
  EXPECT_EQ(Json(a->body), Json(R"({"code":30201,"message":"file not found","data":null})"));
}

// The stand-in file service, recording how each upload ended.
class RecordingFiles final : public pb::FileService::Service {
 public:
  explicit RecordingFiles(const fs::path& dir) : files_(dir, 1 << 20) {}

  grpc::Status UploadFile(grpc::ServerContext* ctx, grpc::ServerReader<pb::UploadFileRequest>* reader,
                          pb::UploadFileResponse* resp) override {
    // The store finishes before the lock is taken, so uploads do not wait for one another, and a
    // recorded status means that the store is done with that upload.
    grpc::Status st = files_.UploadFile(ctx, reader, resp);
    std::lock_guard lock(mu_);
    uploads_.push_back(st.error_code());
    cv_.notify_all();
    return st;
  }
  grpc::Status DownloadFile(grpc::ServerContext* ctx, const pb::DownloadFileRequest* req,
                            grpc::ServerWriter<pb::DownloadFileResponse>* writer) override {
    return files_.DownloadFile(ctx, req, writer);
  }
  grpc::Status GetFile(grpc::ServerContext* ctx, const pb::GetFileRequest* req, pb::GetFileResponse* resp) override {
    return files_.GetFile(ctx, req, resp);
  }

  // How the first `n` uploads ended, once they have.
  std::vector<grpc::StatusCode> Uploads(size_t n) {
    std::unique_lock lock(mu_);
    // After five seconds it gives up and returns what is there, so a missing upload shows as a
    // mismatch in the caller. The copy holds all statuses so far, which may be more than n.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return uploads_.size() >= n; });
    return uploads_;
  }

 private:
  devbackend::FileBackend files_;
  // Guards uploads_, which the server's threads append to while the test thread waits.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<grpc::StatusCode> uploads_;
};

// Against the stand-in file service.
struct FileStore : ::testing::Test {
  // The process id keeps runs side by side apart. Tests within one process share the path, so each
  // has to leave it removed for the next.
  fs::path dir = fs::temp_directory_path() / fmt::format("ubff-files-{}-{}", getpid(), ::testing::UnitTest::GetInstance()->random_seed());
  RecordingFiles files{dir / "store"};
  // Must stand before the server, whose initializer has the chosen port written here, and before
  // the stack, whose configuration reads it. Placed after the server, its own initializer would
  // set it back to 0.
  int port = 0;
  std::unique_ptr<grpc::Server> server = [this] {
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterService(&files);
    return b.BuildAndStart();
  }();
  testsupport::TestStack stack{[this](config::Config& c) {
    c.UserRpcConf.Endpoints = {"127.0.0.1:" + std::to_string(port)};
    // Kept small so that a test can pass it cheaply: 8192 bytes are accepted, 8193 are not.
    c.MaxBytes = 8192;
    // Applies to JSON in both directions: answers carry file_uri, and get-file is asked with
    // file_uri.
    c.RenameBodyField = {{"uri", "file_uri"}};
  }};
  testsupport::HttpClient client{stack.port()};

  ~FileStore() override {
    // Shutdown without a deadline waits for running calls, so no handler is still writing when the
    // directory is removed.
    server->Shutdown();
    fs::remove_all(dir);
  }
  // Counts the direct entries of the store without going into subdirectories.
  size_t StoredFiles() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "store")) ++n;
    return n;
  }
};

TEST_F(FileStore, UploadedBytesComeBackUntouched) {
  // Keys the answers rename, in the file itself: they stay as they are, both ways.
  const std::string content = R"({"uri":1,"file_uri":2})" + Bytes(3000);
  // Declared as JSON and starting with both names of the renaming, this content would come back
  // changed if the rename touched file bytes.
  auto up = client.Request("POST", "/v2/file/upload-file", UploadHeaders("import_export", "data.json", "application/json"), content);
  ASSERT_TRUE(up);
  const auto answer = Json(up->body);
  ASSERT_EQ(answer.at("code"), 200) << up->body;
  const std::string uri(answer.at("data").at("file_uri").as_string());  // the answer itself is renamed

  auto down = client.Request("GET", "/v2/file/download-file?uri=" + uri, {{"X-Wuvo-Req-From", "BS-AdminPlatform"}});
  ASSERT_TRUE(down);
  EXPECT_TRUE(down->complete);
  EXPECT_EQ(down->body, content);

  auto info = client.Request("POST", "/v2/file/get-file", {{"X-Wuvo-Req-From", "BS-AdminPlatform"}, {"Content-Type", "application/json"}},
                             R"({"file_uri":")" + uri + R"("})");
  ASSERT_TRUE(info);
  // 22 bytes of JSON and 3000 letters, so 3022, as counted by the store.
  EXPECT_EQ(Json(info->body).at("data").at("size"), static_cast<int64_t>(content.size()));

  // The same through a chunked body.
  auto chunked = client.SendAndRead(Chunked("/v2/file/upload-file", UploadHeaders(), content));
  ASSERT_TRUE(chunked);
  EXPECT_EQ(Json(chunked->body).at("code"), 200);
}

TEST_F(FileStore, ABodyPastMaxBytesIs413AndNothingIsStored) {
  // Announced by its length: refused before anything is sent.
  auto a = client.Request("POST", "/v2/file/upload-file", UploadHeaders(), Bytes(8193));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);
  // The client may have more of the refused body under way, so the connection is not kept for
  // another request.
  EXPECT_TRUE(client.ServerClosed());

  // Found out on the way: the part already sent is given up, not stored.
  testsupport::HttpClient chunked(stack.port());
  // A new client, as the other connection was closed. Eight parts make 8000 bytes and fit within
  // 8192. The ninth passes the limit, when the upload to the file service is already open.
  a = chunked.SendAndRead(Chunked("/v2/file/upload-file", UploadHeaders(), Bytes(9000)));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);
  EXPECT_EQ(a->body, "request body too large");
  EXPECT_TRUE(chunked.ServerClosed());
  // Comparing the whole list also proves that the body refused by its length opened no upload.
  EXPECT_EQ(files.Uploads(1), std::vector<grpc::StatusCode>{grpc::StatusCode::CANCELLED});
  // Read after Uploads has seen the status, when the store is finished with the cancelled upload,
  // so a partial file left behind would be counted.
  EXPECT_EQ(StoredFiles(), 0u);
}

TEST_F(FileStore, LocalFilesGoUpAndComeBack) {
  Background bg(stack.svc());
  const fs::path local = dir / "template-user-1700000000.xls";
  // Far above MaxBytes, which therefore limits HTTP bodies and not these helpers.
  const std::string content = Bytes(70000);
  // The unnamed stream is closed at the end of this statement, so the content is on disk before
  // the upload reads it.
  std::ofstream(local, std::ios::binary) << content;
  auto uri = bulk::UploadLocalFile(bg.ctx, local, "import_export", "./template-user-1700000000.xls");
  ASSERT_TRUE(uri) << uri.error().Verbose();

  // Into new directories, and over a longer file that was there.
  const fs::path copy = dir / "imports" / "1" / "copy.xls";
  ASSERT_TRUE(bulk::DownloadToLocalFile(bg.ctx, *uri, copy));
  fs::create_directories(dir / "old");
  // 20000 bytes longer than the download: if the old file were not cut first, its tail would
  // remain after the new content.
  std::ofstream(dir / "old" / "copy.xls") << Bytes(90000);
  ASSERT_TRUE(bulk::DownloadToLocalFile(bg.ctx, *uri, dir / "old" / "copy.xls"));
  for (const auto& path : {copy, dir / "old" / "copy.xls"}) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << path;
  }

  // An unknown uri; a local file that is not there; a name that is refused.
  auto missing = bulk::DownloadToLocalFile(bg.ctx, "0123456789abcdef0123456789abcdef", dir / "none.xls");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(errs::FileNotFound));
  auto unreadable = bulk::UploadLocalFile(bg.ctx, dir / "absent.xls", "import_export", "./absent.xls");
  ASSERT_FALSE(unreadable);
  // Failing to read the local file gives a plain error, not one that stems from the file service.
  EXPECT_TRUE(unreadable.error().IsPlain());
  auto refused = bulk::UploadLocalFile(bg.ctx, local, "import_export", "../escape.xls");
  ASSERT_FALSE(refused);
  // The local file exists, so the name meant for the service is the only reason to refuse.
  EXPECT_TRUE(refused.error().Is(errs::FileNameInvalid));
}

}  // namespace
}  // namespace ubff
