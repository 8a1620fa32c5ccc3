// File transfer between clients (or local files) and the file service. The bytes are relayed,
// never held whole: an upload goes out in messages of at most 2048 bytes, each sent before the
// next is read, and a download is written out chunk by chunk as it arrives.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/ctx.h"
#include "app/outcome.h"
#include "base/result.h"
#include "bulk/file_types.h"

namespace ubff::bulk {

// POST /v2/file/upload-file: the request body (ctx.stream) stored as a file; its uri.
Result<UploadFileResponse> UploadFile(const app::Ctx& ctx, const UploadFileRequest& req);

// GET /v2/file/download-file: the file written to the client (ctx.stream) as a chunked answer.
// A failure before its first byte is answered with the error envelope; one after it cuts the
// answer off.
Result<app::Streamed> DownloadFile(const app::Ctx& ctx, const DownloadFileRequest& req);

// POST /v2/file/get-file: a stored file's MD5 and size.
Result<GetFileResponse> GetFile(const app::Ctx& ctx, const GetFileRequest& req);

// Internal upload of a local file (templates, exports): source and file name as given, no MD5,
// no content-type check (our own workbook, not client input). The uri or the upload's error.
Result<std::string> UploadLocalFile(const app::Ctx& ctx, const std::filesystem::path& local_path,
                                    std::string_view source, std::string_view filename);

// Writes the stored file to a local path (parents created, 0666, truncated): the download's
// error mapped to 30201/30202, or a directory/open error unchanged.
Status DownloadToLocalFile(const app::Ctx& ctx, const std::string& uri, const std::filesystem::path& local_path);

}  // namespace ubff::bulk
