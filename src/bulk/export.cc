/*
 * Carries an export from the request to the uploaded workbook. Export creates the task record,
 * queues a closure and returns the id; in the pool, RunExport calls StartExport and puts the uri
 * or the error into that record. StartExport keeps a fixed order: sheet name, local workbook,
 * rows, save, upload.
 */
#include "bulk/export.h"

#include <boost/json/serialize.hpp>
#include <ctime>

#include "app/service_context.h"
#include "base/error_codes.h"
#include "bulk/excel/categories.h"
#include "bulk/excel/writer.h"
#include "bulk/export_rows.h"
#include "bulk/export_sources.h"
#include "bulk/file_transfer.h"
#include "bulk/local_file.h"
#include "bulk/task_records.h"
#include "http/record_json.h"

namespace ubff::bulk {
namespace {

// The task: the export, then its outcome in the record. Only a record that could not be finished
// fails the task.
Status RunExport(const app::Ctx& ctx, app::RowCounter& rows, const std::string& record_id, const std::string& category,
                 const ExportFilter& filter) {
  auto uri = StartExport(ctx, rows, category, filter);
  std::optional<Error> failed;
  if (!uri) {
    ctx.log.Errorf("export failed, error: {}", uri.error().Verbose());
    failed = uri.error();
  }
  return UpdateTaskRecord(ctx, record_id, failed, uri ? *uri : std::string());
}

}  // namespace

Result<ExportResponse> Export(const app::Ctx& ctx, const ExportRequest& req) {
  ctx.log.Infof("ready to export for {}", req.category);
  const std::string kind = "export_" + req.category;
  // Without a filter every member is absent: users and organizations are then exported whole,
  // while the audit log categories fail, since they require theirs.
  ExportFilter filter = req.filter.value_or(ExportFilter{});
  // The filter is serialized here, before it is moved into the closure.
  auto id = CreateTaskRecord(ctx, kind, boost::json::serialize(rec::ToJson(filter)));
  if (!id) return Fail(id.error());
  // The closure owns its values because the request is only borrowed and the task can run after
  // this function has returned; the context to use then comes in as c.
  auto work = [record_id = *id, category = req.category, filter = std::move(filter)](const app::Ctx& c, app::RowCounter& rows) {
    return RunExport(c, rows, record_id, category, filter);
  };
  Status queued = ctx.svc.Tasks->Submit({kind, *id, std::move(work)});
  if (!queued) {
    ctx.log.Errorf("start export task error: {}", queued.error().Verbose());
    // Nothing else would ever finish the record.
    (void)UpdateTaskRecord(ctx, *id, queued.error(), "");
    // The caller gets the general code, while the log and the record keep the pool's own error.
    return Fail(errs::FileExportFailed);
  }
  return ExportResponse{std::move(*id)};
}

Result<std::string> StartExport(const app::Ctx& ctx, app::RowCounter& rows, const std::string& category,
                                const ExportFilter& filter) {
  const std::string_view sheet_name = CategoryName(category);
  // An unknown category ends here, before a local file is set up.
  if (sheet_name.empty()) return Fail(Error::Plain("no export for category: " + category));
  // Read once, so that the local file and the uploaded name carry the same time even if the export
  // runs for minutes.
  const int64_t now = std::time(nullptr);
  // Removed on every path from here on, a failed save included.
  const LocalWorkbook file("export", category, now);
  auto book = rt::Compute(ctx.fiber(),
                          [&] { return excel::NewExportWorkbook(file.path(), sheet_name, ExportTitles(category)); });
  if (!book) return Fail(Error::Wrap("write file error", book.error()));
  ExportSheet sheet(ctx, **book, rows);
  if (auto written = ExportRecords(ctx, sheet, category, filter); !written) return Fail(written.error());
  // The upload is given only the path, so the workbook has to be saved to it first.
  if (auto saved = rt::Compute(ctx.fiber(), [&] { return (*book)->Save(); }); !saved)
    return Fail(Error::Wrap("write file error", saved.error()));
  auto uri = UploadLocalFile(ctx, file.path(), "import_export", WorkbookName("export", category, now));
  if (!uri) return Fail(Error::Wrap("upload file to file service error", uri.error()));
  ctx.log.Infof("export success, upload file to file service, fileUri: {}", *uri);
  return uri;
}

}  // namespace ubff::bulk
