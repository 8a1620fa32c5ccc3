// The file service as the upload, download and get-file routes use it: 2048-byte chunks up,
// chunks down until the stream ends, and sub-codes 42, 44 and 56 for the refusals.
#include <fmt/format.h>
#include <openssl/evp.h>

#include <filesystem>
#include <thread>

#include "platform_fixture.h"
#include "qix/svc/file/file.grpc.pb.h"

namespace ubff::platformtest {
namespace {

namespace file = qix::svc::file;

constexpr size_t kChunk = 2048;

// The pattern repeats every 23 bytes, and 2048 leaves a remainder of 1 when divided by 23.
// Neighbouring chunks thus start at different points of the pattern, and chunks lost or swapped on
// the way show up in a comparison. `seed` is the first character, so the default runs from a to w.
std::string Bytes(size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// Gives the digest as 32 lower-case hex digits or, on request, as base64.
std::string Md5(const std::string& data, bool base64 = false) {
  unsigned char d[16];
  EVP_Digest(data.data(), data.size(), d, nullptr, EVP_md5(), nullptr);
  if (base64) {
    // 16 bytes encode to 24 base64 characters, and EVP_EncodeBlock adds a terminating NUL, hence
    // 25 here and 24 in the returned string.
    unsigned char out[25];
    EVP_EncodeBlock(out, d, sizeof d);
    return std::string(reinterpret_cast<char*>(out), 24);
  }
  std::string hex;
  for (unsigned char c : d) hex += fmt::format("{:02x}", c);
  return hex;
}

struct Upload {
  grpc::Status status;
  std::string uri;
  bool every_send_ok = true;
};

class PlatformFile : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    stub_ = file::FileService::NewStub(channel());
  }

  // As the upload route sends: chunks of at most 2048 bytes, each repeating source, name and
  // MD5, the last one carrying the end of input (empty when the body ended on a chunk border).
  Upload Send(const std::string& body, const std::string& md5 = {}) const {
    // Held in a variable because the context must outlive the whole stream, not just the call that
    // opens it.
    auto ctx = Context();
    file::UploadFileResponse resp;
    auto writer = stub_->UploadFile(ctx.get(), &resp);
    Upload out;
    size_t at = 0;
    do {
      file::UploadFileRequest chunk;
      chunk.set_source("import_export");
      chunk.set_filename("./template-user-1700000000.xls");
      chunk.set_filemd5(md5);
      const size_t n = std::min(kChunk, body.size() - at);
      chunk.set_data(body.substr(at, n));
      at += n;
      out.every_send_ok &= writer->Write(chunk);
      // Only a short chunk ends the loop. A body of 5000 bytes goes out as 2048, 2048 and 904; one
      // of 2048 bytes is followed by an empty chunk, and an empty body is a single empty chunk.
      if (n < kChunk) break;
    } while (true);
    // Closing the sending side tells the service that the input is complete. The response is
    // filled in by the time Finish returns, so the uri is read after it.
    writer->WritesDone();
    out.status = writer->Finish();
    out.uri = resp.uri();
    return out;
  }

  struct Download {
    grpc::Status status;
    std::string data;
    size_t messages = 0;
  };
  Download Fetch(const std::string& uri) const {
    auto ctx = Context();
    file::DownloadFileRequest req;
    req.set_uri(uri);
    auto reader = stub_->DownloadFile(ctx.get(), req);
    Download out;
    file::DownloadFileResponse chunk;
    // Read returns false both at the end of the stream and on an error; the status from Finish
    // tells which it was.
    while (reader->Read(&chunk)) {
      out.data += chunk.data();
      ++out.messages;
    }
    out.status = reader->Finish();
    return out;
  }

  // Files left in the store, temporary ones included.
  size_t StoredFiles() const {
    size_t n = 0;
    // The backend's data directory is "data" below the fixture's directory. The iterator throws if
    // "files" does not exist, so this counts on the backend having created it even when no upload
    // was stored.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(data_dir() / "data" / "files")) ++n;
    return n;
  }

  std::unique_ptr<file::FileService::Stub> stub_;
};

// The sizes sit on the borders: nothing, one byte, exactly one and two chunks, and the size limit
// itself, which is still accepted. The MD5 may be sent as hex or base64, but GetFile reports it in
// hex either way.
TEST_F(PlatformFile, StoredFilesComeBackWhole) {
  const struct {
    size_t size;
    bool base64_md5;
  } cases[] = {{0, false}, {1, true}, {kChunk, false}, {2 * kChunk, true}, {kMaxFileSize, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string body = Bytes(c.size);
    const Upload up = Send(body, Md5(body, c.base64_md5));
    ASSERT_TRUE(up.status.ok()) << up.status.error_message();
    ASSERT_FALSE(up.uri.empty());

    const Download down = Fetch(up.uri);
    ASSERT_TRUE(down.status.ok()) << down.status.error_message();
    EXPECT_EQ(down.data, body);
    if (c.size == 0) {
      EXPECT_EQ(down.messages, 0u);  // an empty download is a stream that ends at once
    }

    file::GetFileRequest req;
    req.set_uri(up.uri);
    file::GetFileResponse info;
    ASSERT_TRUE(stub_->GetFile(Context().get(), req, &info).ok());
    EXPECT_EQ(info.md5(), Md5(body));
    EXPECT_EQ(info.size(), static_cast<int64_t>(c.size));
  }
}

TEST_F(PlatformFile, UploadWithoutMd5IsStoredUnchecked) {
  const Upload up = Send("plain");
  ASSERT_TRUE(up.status.ok());
  EXPECT_EQ(Fetch(up.uri).data, "plain");
}

// Refusals come when the stream is closed, never as failed sends, and leave nothing behind.
TEST_F(PlatformFile, RefusedUploadsAnswerTheirSubCodeOnClose) {
  // The last case sends 2 MiB against a limit of 64 KiB, and every send must still succeed, so the
  // service has to go on reading after the limit is passed. Its MD5 is right, which leaves the
  // size as the only ground for refusal.
  const std::string body = Bytes(3 * kChunk);
  const struct {
    std::string name;
    std::string body;
    std::string md5;
    int32_t sub_code;
    int32_t internal_error_code;
  } cases[] = {
      {"md5 of other data", body, Md5(body + "x"), 56, 30209},
      {"md5 not an md5", body, "not-an-md5", 56, 30209},
      {"one byte over the limit", Bytes(kMaxFileSize + 1), "", 42, 30210},
      {"far over the limit, md5 right", Bytes(32 * kMaxFileSize), Md5(Bytes(32 * kMaxFileSize)), 42, 30210},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Upload up = Send(c.body, c.md5);
    EXPECT_TRUE(up.every_send_ok);
    EXPECT_TRUE(HasError(up.status, c.sub_code, c.internal_error_code));
    EXPECT_EQ(StoredFiles(), 0u);
  }
}

TEST_F(PlatformFile, UnknownUrisAreNotFound) {
  // One real file is stored so that the altered forms of its uri are refused for their form and
  // not because the store is empty.
  const Upload stored = Send("x");
  ASSERT_TRUE(stored.status.ok());
  const std::string cases[] = {
      "",
      "0123456789abcdef0123456789abcdef",  // the form of a uri, but never issued
      "../" + stored.uri,                  // no path leads out of or around the store
      stored.uri + "/",
      "/etc/passwd",
  };
  for (const auto& uri : cases) {
    SCOPED_TRACE(uri);
    const Download down = Fetch(uri);
    EXPECT_TRUE(HasError(down.status, 44, 30201));
    EXPECT_EQ(down.messages, 0u);

    file::GetFileRequest req;
    req.set_uri(uri);
    file::GetFileResponse info;
    EXPECT_TRUE(HasError(stub_->GetFile(Context().get(), req, &info), 44, 30201));
  }
}

TEST_F(PlatformFile, NotFoundSpeaksTheCallersLanguage) {
  file::GetFileRequest req;
  req.set_uri("missing");
  file::GetFileResponse info;
  EXPECT_EQ(LocalizedMessage(stub_->GetFile(Context("zh-CN").get(), req, &info)), "文件不存在");
  EXPECT_EQ(LocalizedMessage(stub_->GetFile(Context("en").get(), req, &info)), "file not found");
}

TEST_F(PlatformFile, ConcurrentUploadsKeepTheirOwnContent) {
  constexpr int kThreads = 8;
  // uris gets its full size up front, so each thread writes an element of its own and nothing is
  // reallocated under the others. The bodies are all built before the first thread starts.
  std::vector<std::string> bodies, uris(kThreads);
  for (int i = 0; i < kThreads; ++i) bodies.push_back(Bytes(5000 + i, static_cast<char>('A' + i)));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value, as the loop changes it while the threads run. The stub is shared,
    // but each Send makes its own context.
    threads.emplace_back([&, i] { uris[i] = Send(bodies[i], Md5(bodies[i])).uri; });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(Fetch(uris[i]).data, bodies[i]) << i;
}

}  // namespace
}  // namespace ubff::platformtest
