/*
 * Stores each upload under a new random name and serves it back, with the file on disk as the only
 * record of its size and content. An upload goes to a temporary file while its size and MD5 are
 * tracked, and a rename to its uri publishes it once the checks pass. Downloads and lookups turn
 * the uri into a path, then read in fixed-size chunks. There is no lock: the members are const,
 * and each call has its own streams and digest.
 */
#include "devbackend/lib/platform/file_backend.h"

#include <openssl/evp.h>

#include <array>
#include <boost/algorithm/hex.hpp>
#include <charconv>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

#include "devbackend/lib/directory/random_hex.h"
#include "devbackend/lib/errors.h"
#include "qix/svc/user/common.pb.h"

namespace ubff::devbackend {
namespace {

namespace fs = std::filesystem;
namespace file = qix::svc::file;
using qix::svc::user::ErrorCode;
using Digest = std::array<unsigned char, 16>;

constexpr size_t kChunkBytes = 32 * 1024;
// Two hex digits per byte make a uri 32 characters long. PathOf checks that length, so a change
// here makes files already stored unreachable.
constexpr size_t kNameBytes = 16;
constexpr int32_t kFileNotFound = 30201;
constexpr int32_t kFileDownloadFailed = 30202;
constexpr int32_t kFileUploadFailed = 30203;
constexpr int32_t kFileVerifyFailed = 30209;
constexpr int32_t kFileSizeExceeded = 30210;

std::string RandomName() { return RandomHex(kNameBytes); }

// A uri is exactly a name RandomName makes; anything else names no file (and no other path).
std::optional<fs::path> PathOf(const fs::path& dir, const std::string& uri) {
  // With only 32 hex digits allowed there can be no slash or dot, so the path stays directly under
  // dir. Temporary names, which start with a dot, are refused too, so unfinished uploads cannot be
  // fetched.
  if (uri.size() != 2 * kNameBytes) return std::nullopt;
  for (char c : uri) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return dir / uri;
}

class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 unavailable");
  }
  void Update(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
  // Ends the digest: call it once, after the last Update, since the context is not initialised
  // again.
  Digest Final() {
    Digest d{};
    EVP_DigestFinal_ex(ctx_.get(), d.data(), nullptr);
    return d;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// A declared MD5 in hexadecimal (either case) or in Base64, as the Content-MD5 header has it.
std::optional<Digest> ParseDeclaredMd5(const std::string& text) {
  Digest d{};
  if (text.size() == 2 * d.size()) {
    for (size_t i = 0; i < d.size(); ++i) {
      unsigned value = 0;
      const auto r = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, value, 16);
      // Both characters of a pair must be consumed, so "4g" fails although its first digit parses.
      if (r.ec != std::errc() || r.ptr != text.data() + 2 * i + 2) return std::nullopt;
      d[i] = static_cast<unsigned char>(value);
    }
    return d;
  }
  // 16 bytes in Base64 take 24 characters, two of them padding. EVP_DecodeBlock writes padding as
  // zero bytes and returns 18, hence the larger buffer.
  if (text.size() == 24 && text.ends_with("==")) {
    unsigned char out[18];
    if (EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text.data()), 24) != 18) return std::nullopt;
    std::copy_n(out, d.size(), d.begin());  // the last two bytes stand for the padding
    return d;
  }
  return std::nullopt;
}

grpc::Status NotFound(const grpc::ServerContext& ctx) {
  return BackendError(ctx, ErrorCode::ErrFileNotFound, kFileNotFound, "file not found", "文件不存在",
                      grpc::StatusCode::NOT_FOUND);
}

grpc::Status OperationFailed(const grpc::ServerContext& ctx, int32_t internal_error_code) {
  return BackendError(ctx, ErrorCode::ErrFileOperationFailed, internal_error_code, "file operation failed",
                      "文件操作失败", grpc::StatusCode::INTERNAL);
}

// The upload's temporary file, removed on every path unless it became the stored file.
struct TempFile {
  fs::path path;
  bool kept = false;
  ~TempFile() {
    std::error_code ec;
    if (!kept) fs::remove(path, ec);
  }
};

}  // namespace

FileBackend::FileBackend(fs::path dir, uint64_t max_file_size) : dir_(std::move(dir)), max_file_size_(max_file_size) {
  fs::create_directories(dir_);
}

grpc::Status FileBackend::UploadFile(grpc::ServerContext* ctx, grpc::ServerReader<file::UploadFileRequest>* reader,
                                     file::UploadFileResponse* resp) {
  // Declared before the stream, so it is destroyed after it and the file is closed by the time it
  // is removed.
  TempFile tmp{dir_ / (".upload-" + RandomName())};
  std::ofstream out(tmp.path, std::ios::binary);
  if (!out) return OperationFailed(*ctx, kFileUploadFailed);

  Md5 md5;
  std::string declared_md5;
  uint64_t size = 0;
  file::UploadFileRequest chunk;
  // Only the first message's filemd5 counts. A stream without messages is stored as an empty file.
  for (bool first = true; reader->Read(&chunk); first = false) {
    if (first) declared_md5 = chunk.filemd5();
    size += chunk.data().size();
    // Past the limit the rest is read and dropped: the caller hears the refusal when it closes,
    // not as a failed send.
    if (size > max_file_size_) continue;
    md5.Update(chunk.data());
    out.write(chunk.data().data(), static_cast<std::streamsize>(chunk.data().size()));
  }
  out.close();
  // Read returns false at the end of the stream and on a broken call alike; without this check a
  // cut-off upload could be stored as complete.
  if (ctx->IsCancelled()) return grpc::Status::CANCELLED;
  // A file of exactly max_file_size_ bytes passes. This comes before the MD5 check because the
  // dropped chunks were never hashed.
  if (size > max_file_size_) {
    return BackendError(*ctx, ErrorCode::ErrFileSizeIsExceeded, kFileSizeExceeded,
                        fmt::format("file size exceeds the limit of {} bytes", max_file_size_),
                        fmt::format("文件大小超过{}字节的限制", max_file_size_), grpc::StatusCode::INVALID_ARGUMENT);
  }
  // Tested after close, so that a failed final flush counts as well as a failed write.
  if (out.fail()) return OperationFailed(*ctx, kFileUploadFailed);
  // A declaration that does not parse gives nullopt, which equals no digest, so it is refused as a
  // mismatch; an empty one skips the check.
  if (!declared_md5.empty() && ParseDeclaredMd5(declared_md5) != md5.Final()) {
    return BackendError(*ctx, ErrorCode::ErrFileVerifyFailed, kFileVerifyFailed, "file md5 does not match",
                        "文件MD5校验失败", grpc::StatusCode::INVALID_ARGUMENT);
  }

  const std::string uri = RandomName();
  std::error_code ec;
  fs::rename(tmp.path, dir_ / uri, ec);
  if (ec) return OperationFailed(*ctx, kFileUploadFailed);
  tmp.kept = true;
  resp->set_uri(uri);
  return grpc::Status::OK;
}

grpc::Status FileBackend::DownloadFile(grpc::ServerContext* ctx, const file::DownloadFileRequest* req,
                                       grpc::ServerWriter<file::DownloadFileResponse>* writer) {
  const auto path = PathOf(dir_, req->uri());
  if (!path) return NotFound(*ctx);
  std::ifstream in(*path, std::ios::binary);
  if (!in) return NotFound(*ctx);
  std::string buf(kChunkBytes, '\0');
  file::DownloadFileResponse chunk;
  // An empty file sends no message at all.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    // The last read comes up short and sets failbit, so gcount tells how much to send: 70000 bytes
    // go out as 32768, 32768 and 4464.
    chunk.set_data(buf.data(), static_cast<size_t>(in.gcount()));
    if (!writer->Write(chunk)) return grpc::Status::CANCELLED;
  }
  // Reaching the end sets only eofbit and failbit; badbit means a read error, reported after the
  // chunks already sent.
  if (in.bad()) return OperationFailed(*ctx, kFileDownloadFailed);
  return grpc::Status::OK;
}

grpc::Status FileBackend::GetFile(grpc::ServerContext* ctx, const file::GetFileRequest* req, file::GetFileResponse* resp) {
  const auto path = PathOf(dir_, req->uri());
  if (!path) return NotFound(*ctx);
  std::ifstream in(*path, std::ios::binary);
  if (!in) return NotFound(*ctx);
  Md5 md5;
  int64_t size = 0;
  std::string buf(kChunkBytes, '\0');
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    md5.Update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
    size += in.gcount();
  }
  if (in.bad()) return OperationFailed(*ctx, kFileDownloadFailed);
  const Digest d = md5.Final();
  boost::algorithm::hex_lower(d.begin(), d.end(), std::back_inserter(*resp->mutable_md5()));
  resp->set_size(size);
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
