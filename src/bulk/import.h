// Import: users or organizations from a workbook the client uploaded first. The route records and
// queues the work and answers with the task id; the task downloads the workbook to a local file
// of its own, reads it row by row with the category's template and writes the records in chunks.
#pragma once

#include <string>
#include <tuple>

#include "app/ctx.h"
#include "app/task_pool.h"
#include "base/result.h"
#include "http/record.h"

namespace ubff::bulk {

struct ImportRequest {
  std::string category;  // "user" or "organization"
  std::string file_uri;  // the uploaded workbook
};
constexpr auto Fields(const ImportRequest*) {
  return std::tuple{rec::Json("category", &ImportRequest::category), rec::Json("file_uri", &ImportRequest::file_uri)};
}

struct ImportResponse {
  std::string task_id;
};
constexpr auto Fields(const ImportResponse*) { return std::tuple{rec::Json("task_id", &ImportResponse::task_id)}; }

// Another category is 30001, before anything is created. Creates the task record (detail: the
// file uri) and queues the import; a pool that refuses it gives 30204, the record finished as
// failed with the pool's error first.
Result<ImportResponse> Import(const app::Ctx& ctx, const ImportRequest& req);

// The task's work: download, read, write. Rows done are reported to `rows` chunk by chunk.
Status StartImport(const app::Ctx& ctx, app::RowCounter& rows, const std::string& category, const std::string& file_uri);

}  // namespace ubff::bulk
