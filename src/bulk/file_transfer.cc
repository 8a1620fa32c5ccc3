/*
 * Relays bytes between the file service's streaming calls and whatever supplies or takes them.
 * Upload and Download each hold one direction of the protocol; the functions outside the anonymous
 * namespace plug in a callback that works on the client's stream or on a local descriptor. Upload
 * treats the first read that does not fill its buffer as the end of the input, so its read
 * callbacks must not return short counts early. Failures on the service's streams are logged in
 * detail here and mostly reach the caller as one of a few fixed codes.
 */
#include "bulk/file_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <span>

#include <fmt/format.h>

#include "app/responser.h"
#include "app/service_context.h"
#include "base/error_codes.h"
#include "bulk/file_names.h"
#include "qix/svc/file/file.grpc.pb.h"
#include "qix/svc/user/common.pb.h"

namespace ubff::bulk {
namespace {

namespace fs = std::filesystem;
namespace pb = qix::svc::file;

// The most an upload message carries.
constexpr size_t kChunkBytes = 2048;

// Fills `into` unless the input ends first: fewer bytes mean the end.
using ReadFn = std::function<Result<size_t>(std::span<char> into)>;
using WriteFn = std::function<Status(std::string_view chunk)>;

// Who sent the bytes. A client's upload must have a content type AllowFileType lets pass; ours
// (templates, exports) carry none and are no client input, so they are not subject to it.
enum class Uploader { Client, Internal };

// A file descriptor, closed on every path.
class Fd {
 public:
  // Takes ownership of the descriptor. A negative one, from a failed open, may be passed in: the
  // destructor skips it and the caller tests get().
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The errno value is a parameter so that it is taken right at the failed call, before the
// formatting here can change it.
Error SystemError(std::string_view op, const fs::path& path, int err) {
  return Error::Plain(fmt::format("{} {}: {}", op, path.string(), std::strerror(err)));
}

// read() may return less than asked for long before the end of the file, so this loops until the
// buffer is full or read() gives 0. Passing a short count on would make Upload stop there and
// store a truncated file. At the end of the file the result is 0, not an error.
Result<size_t> ReadFull(const Fd& fd, const fs::path& path, std::span<char> into) {
  size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::read(fd.get(), into.data() + got, into.size() - got);
    // A signal interrupted the call before any byte was moved, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("read", path, errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// write() may take only part of the data. The view shrinks by what was taken: if 1500 of 2048
// bytes go out, the next pass offers the remaining 548. Empty data returns at once without a
// system call.
Status WriteAll(const Fd& fd, const fs::path& path, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("write", path, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The upload operation: the checks, then the stream, fed from `read` one message at a time.
Result<std::string> Upload(const app::Ctx& ctx, const UploadFileRequest& req, Uploader uploader, const ReadFn& read) {
  ctx.log.Infof("start upload file, source: {}, filename: {}, md5: {}", req.source, req.filename, req.file_md5);
  // The checks come before the stream is opened, so a refused request never reaches the service,
  // and their own errors go back to the caller unchanged.
  if (auto st = CheckFileSource(req.source); !st) return Fail(st.error());
  if (auto st = CheckFileName(req.filename); !st) return Fail(st.error());
  if (uploader == Uploader::Client && !ContentTypeAllowed(ctx.svc.Config.AllowFileType, req.content_type))
    return Fail(errs::ContentTypeInvalid);

  auto stream = ctx.svc.FileRpc->OpenClientStream(ctx.call, &pb::FileService::Stub::async::UploadFile);
  if (!stream) {
    ctx.log.Errorf("upload file failed, error: {}", stream.error().Verbose());
    return Fail(errs::FileUploadFailed);
  }
  // Source, name and MD5 are the same throughout; this message without data is the pattern each
  // outgoing one is copied from.
  pb::UploadFileRequest fields;
  fields.set_source(req.source);
  fields.set_filename(req.filename);
  fields.set_filemd5(req.file_md5);
  // 5000 bytes go out as 2048, 2048 and 904. With 4096 bytes the second message is still full, so
  // a third with no data follows. An empty input sends one empty message, which still carries the
  // name and source to the service.
  for (;;) {
    // A new buffer for each round, because the previous one was moved into its message.
    std::string data(kChunkBytes, '\0');
    auto n = read(data);
    if (!n) {
      // The stream, dropped unfinished, is cancelled: the service keeps nothing of it.
      ctx.log.Errorf("upload file failed, read request data error: {}", n.error().Verbose());
      return Fail(errs::FileUploadFailed);
    }
    // Drops the unused zero bytes at the end of the last buffer, which would otherwise become part
    // of the file.
    data.resize(*n);
    pb::UploadFileRequest message = fields;
    message.set_data(std::move(data));
    if (auto st = stream->Write(std::move(message)); !st) {
      ctx.log.Errorf("upload file failed, send data error: {}", st.error().Verbose());
      return Fail(errs::FileUploadFailed);
    }
    // The message that carried the end of the input was the last.
    if (*n < kChunkBytes) break;
  }
  auto resp = stream->Finish();
  if (!resp) {
    // The service's verdict on the whole file comes with the final reply. A failed verification
    // and an exceeded size get codes of their own, so the client can tell them from a general
    // failure.
    if (app::IsGrpcSubCode(resp.error(), qix::svc::user::ErrFileVerifyFailed)) {
      ctx.log.Errorf("upload file failed, {}", resp.error().Verbose());
      return Fail(errs::FileVerifyFailed);
    }
    if (app::IsGrpcSubCode(resp.error(), qix::svc::user::ErrFileSizeIsExceeded)) {
      ctx.log.Errorf("upload file failed, {}", resp.error().Verbose());
      return Fail(errs::FileSizeExceeded);
    }
    ctx.log.Errorf("upload file failed, close and receive error: {}", resp.error().Verbose());
    return Fail(errs::FileUploadFailed);
  }
  return std::move(*resp->mutable_uri());
}

// Serves both the opening of the stream and each read from it, so a missing file gives the same
// code whichever of the two reports it.
Error DownloadError(const Error& err) {
  return app::IsGrpcSubCode(err, qix::svc::user::ErrFileNotFound) ? errs::FileNotFound : errs::FileDownloadFailed;
}

// The download operation: every chunk handed to `write` as it arrives.
Status Download(const app::Ctx& ctx, const std::string& uri, const WriteFn& write) {
  ctx.log.Infof("start download file, uri: {}", uri);
  pb::DownloadFileRequest call;
  call.set_uri(uri);
  auto stream = ctx.svc.FileRpc->OpenServerStream(ctx.call, &pb::FileService::Stub::async::DownloadFile, call);
  if (!stream) {
    ctx.log.Errorf("download file failed: {}", stream.error().Verbose());
    return Fail(DownloadError(stream.error()));
  }
  for (;;) {
    // There are three outcomes: an error, a chunk, or success without a chunk, which is the
    // regular end of the file.
    auto chunk = stream->Read();
    if (!chunk) {
      ctx.log.Errorf("download file receive data failed: {}", chunk.error().Verbose());
      return Fail(DownloadError(chunk.error()));
    }
    if (!*chunk) return {};
    if (auto st = write((*chunk)->data()); !st) {
      ctx.log.Errorf("write file data to response error: {}", st.error().Verbose());
      return Fail(errs::FileDownloadFailed);
    }
  }
}

}  // namespace

Result<UploadFileResponse> UploadFile(const app::Ctx& ctx, const UploadFileRequest& req) {
  // The client's stream is read straight into the message buffer. Its Read has to keep the ReadFn
  // rule: a count below the buffer size is taken as the end of the body.
  auto uri = Upload(ctx, req, Uploader::Client, [&](std::span<char> into) { return ctx.stream->Read(into); });
  if (!uri) return Fail(uri.error());
  return UploadFileResponse{std::move(*uri)};
}

Result<app::Streamed> DownloadFile(const app::Ctx& ctx, const DownloadFileRequest& req) {
  http::Stream& out = *ctx.stream;
  http::Headers head;
  head.Add("Content-Type", std::string(http::kTextContentType));
  head.Add("Cache-Control", "no-cache");
  head.Add("Connection", "keep-alive");
  head.Add("Transfer-Encoding", "chunked");
  // Status and headers are set before the service is asked for the file, so they cannot depend on
  // it: the content type is the same for every uri.
  out.Head(200, std::move(head));
  if (auto st = Download(ctx, req.uri, [&](std::string_view chunk) { return out.Write(chunk); }); !st)
    return Fail(st.error());
  // Reached only when the whole file has been written. A failed download returns above without
  // finishing the answer.
  if (auto st = out.Finish(); !st) {
    ctx.log.Errorf("write file data to response error: {}", st.error().Verbose());
    return Fail(errs::FileDownloadFailed);
  }
  return app::Streamed{};
}

Result<GetFileResponse> GetFile(const app::Ctx& ctx, const GetFileRequest& req) {
  pb::GetFileRequest call;
  call.set_uri(req.uri);
  auto resp = ctx.svc.FileRpc->Call(ctx.call, &pb::FileService::Stub::async::GetFile, call);
  if (!resp) {
    ctx.log.Errorf("download file failed: {}", resp.error().Verbose());
    // The service's error is passed on as it is, not mapped to a download code as DownloadError
    // does.
    return Fail(resp.error());
  }
  return GetFileResponse{resp->md5(), resp->size()};
}

Result<std::string> UploadLocalFile(const app::Ctx& ctx, const fs::path& local_path, std::string_view source,
                                    std::string_view filename) {
  const Fd fd(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(SystemError("open", local_path, errno));
  // The two empty fields are the MD5 and the content type; Uploader::Internal keeps the latter
  // from being checked.
  const UploadFileRequest req{std::string(source), std::string(filename), {}, {}};
  return Upload(ctx, req, Uploader::Internal, [&](std::span<char> into) { return ReadFull(fd, local_path, into); });
}

Status DownloadToLocalFile(const app::Ctx& ctx, const std::string& uri, const fs::path& local_path) {
  // A bare file name, such as LocalWorkbook makes, has no parent, and there is no directory to
  // create for it.
  if (local_path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(local_path.parent_path(), ec);
    if (ec) return Fail(Error::Plain(fmt::format("mkdir {}: {}", local_path.parent_path().string(), ec.message())));
  }
  // The file is created or emptied before the service is contacted, so a failed download leaves an
  // empty or partial file behind. Removing it is up to the caller; StartImport does so through
  // LocalWorkbook.
  const Fd fd(::open(local_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return Fail(SystemError("open", local_path, errno));
  return Download(ctx, uri, [&](std::string_view chunk) { return WriteAll(fd, local_path, chunk); });
}

}  // namespace ubff::bulk
