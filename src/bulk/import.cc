/*
 * Runs an import in two stages. Import answers the request: it creates a task record, queues the
 * work and returns the record's id as the task id. The queued work then goes through RunImport to
 * StartImport, which downloads, opens and writes the workbook. Both a refused queueing and a
 * finished run close the record through FinishRecord.
 */
#include "bulk/import.h"

#include <ctime>

#include "app/service_context.h"
#include "base/error_codes.h"
#include "bulk/excel/categories.h"
#include "bulk/excel/import_file.h"
#include "bulk/file_transfer.h"
#include "bulk/import_rows.h"
#include "bulk/local_file.h"
#include "bulk/task_records.h"

namespace ubff::bulk {
namespace {

// Records the outcome, or logs why it could not be recorded.
Status FinishRecord(const app::Ctx& ctx, const std::string& record_id, const std::optional<Error>& failed) {
  // The last argument is the record's file uri; an import produces no file to name there.
  Status updated = UpdateTaskRecord(ctx, record_id, failed, "");
  if (!updated) ctx.log.Errorf("request UpdateTaskRecordResult error: {}", updated.error().Verbose());
  return updated;
}

// The task: the import, then its outcome in the record. Only a record that could not be finished
// fails the task.
Status RunImport(const app::Ctx& ctx, app::RowCounter& rows, const std::string& record_id, const std::string& category,
                 const std::string& file_uri) {
  Status done = StartImport(ctx, rows, category, file_uri);
  std::optional<Error> failed;
  if (!done) {
    ctx.log.Errorf("import failed, error: {}", done.error().Verbose());
    failed = done.error();
  }
  return FinishRecord(ctx, record_id, failed);
}

}  // namespace

Result<ImportResponse> Import(const app::Ctx& ctx, const ImportRequest& req) {
  // Later steps rely on this check: the category becomes part of a local file name, and
  // StartImport takes everything but "user" for organizations.
  if (!IsImportCategory(req.category)) return Fail(errs::ParamsWrong);
  ctx.log.Infof("ready to import {} from file {}", req.category, req.file_uri);
  // For "user" this gives "import_user", used both as the record's task type and for the submitted
  // task.
  const std::string kind = "import_" + req.category;
  auto id = CreateTaskRecord(ctx, kind, req.file_uri);
  if (!id) {
    ctx.log.Errorf("import failed, create task record error: {}", id.error().Verbose());
    return Fail(id.error());
  }
  // Everything is captured by value, since the task may run after the request and its context are
  // gone. The task works with the context it is handed, `c`, not with `ctx`.
  auto work = [record_id = *id, category = req.category, uri = req.file_uri](const app::Ctx& c, app::RowCounter& rows) {
    return RunImport(c, rows, record_id, category, uri);
  };
  // The id is copied, not moved: it is needed again below, to fail the record or to answer the
  // client.
  Status queued = ctx.svc.Tasks->Submit({kind, *id, std::move(work)});
  if (!queued) {
    ctx.log.Errorf("start import task error: {}", queued.error().Verbose());
    // Nothing else would ever finish the record.
    (void)FinishRecord(ctx, *id, queued.error());
    return Fail(errs::FileImportFailed);
  }
  return ImportResponse{std::move(*id)};
}

Status StartImport(const app::Ctx& ctx, app::RowCounter& rows, const std::string& category, const std::string& file_uri) {
  // Removed on every path, a failed download included.
  const LocalWorkbook file("import", category, std::time(nullptr));
  if (Status downloaded = DownloadToLocalFile(ctx, file_uri, file.path()); !downloaded) {
    ctx.log.Errorf("import failed, download file from file service error: {}", downloaded.error().Verbose());
    return downloaded;
  }
  ctx.log.Infof("download file from file service, fileUri: {}, tmpFile: {}", file_uri, file.path().string());
  // The lambda borrows `file`, `ctx` and `category` by reference, so it must have finished by the
  // time Compute returns. `book` is declared after `file` and is therefore destroyed before the
  // file is removed.
  auto book = rt::Compute(ctx.fiber(), [&] {
    return excel::ImportFile::Open(file.path(), ctx.svc.Config.ExcelTemplatePath, category);
  });
  if (!book) {
    ctx.log.Errorf("import failed, parse import file error: {}", book.error().Verbose());
    return Fail(book.error());
  }
  Status imported = category == "user" ? ImportUsers(ctx, rows, *book) : ImportOrganizations(ctx, rows, *book);
  if (!imported) ctx.log.Errorf("import failed: {}", imported.error().Verbose());
  return imported;
}

}  // namespace ubff::bulk
