// The file service: files on disk under a directory of their own, moved in chunks. A file's uri
// is a random name that maps straight to its path, so no index is kept.
#pragma once

#include <cstdint>
#include <filesystem>

#include "qix/svc/file/file.grpc.pb.h"

namespace ubff::devbackend {

class FileBackend final : public qix::svc::file::FileService::Service {
 public:
  // Creates `dir` when missing; throws std::filesystem::filesystem_error when it cannot.
  FileBackend(std::filesystem::path dir, uint64_t max_file_size);

  grpc::Status UploadFile(grpc::ServerContext* ctx, grpc::ServerReader<qix::svc::file::UploadFileRequest>* reader,
                          qix::svc::file::UploadFileResponse* resp) override;
  grpc::Status DownloadFile(grpc::ServerContext* ctx, const qix::svc::file::DownloadFileRequest* req,
                            grpc::ServerWriter<qix::svc::file::DownloadFileResponse>* writer) override;
  grpc::Status GetFile(grpc::ServerContext* ctx, const qix::svc::file::GetFileRequest* req,
                       qix::svc::file::GetFileResponse* resp) override;

 private:
  const std::filesystem::path dir_;
  const uint64_t max_file_size_;
};

}  // namespace ubff::devbackend
