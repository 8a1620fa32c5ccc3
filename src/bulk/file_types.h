// The records of the file routes.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "http/record.h"

namespace ubff::bulk {

// All from headers: the body is the file's content.
struct UploadFileRequest {
  std::string source;        // the file's origin area, passed on as `source`
  std::string filename;      // passed on as `filename`; may be percent-encoded
  std::string file_md5;      // the declared MD5 of the whole body, passed on as `fileMd5`
  std::string content_type;  // checked against AllowFileType, not passed on
};
constexpr auto Fields(const UploadFileRequest*) {
  using R = UploadFileRequest;
  return std::tuple{rec::Header("source", &R::source), rec::Header("filename", &R::filename),
                    rec::Header("Content-MD5", &R::file_md5), rec::Header("Content-Type", &R::content_type)};
}

struct UploadFileResponse {
  std::string uri;
};
constexpr auto Fields(const UploadFileResponse*) { return std::tuple{rec::Json("uri", &UploadFileResponse::uri)}; }

struct DownloadFileRequest {
  std::string uri;
};
constexpr auto Fields(const DownloadFileRequest*) { return std::tuple{rec::Form("uri", &DownloadFileRequest::uri)}; }

struct GetFileRequest {
  std::string uri;
};
constexpr auto Fields(const GetFileRequest*) { return std::tuple{rec::Json("uri", &GetFileRequest::uri)}; }

struct GetFileResponse {
  std::string md5;
  int64_t size = 0;  // bytes
};
constexpr auto Fields(const GetFileResponse*) {
  return std::tuple{rec::Json("md5", &GetFileResponse::md5), rec::Json("size", &GetFileResponse::size)};
}

}  // namespace ubff::bulk
