/*
 * Builds a blank import workbook for a category and returns the URI of its uploaded copy. The
 * steps depend on each other: check the category, fill the workbook from the template file, save
 * it locally, then upload that file. The first failure ends the request; its details go to the
 * log, while the client gets a general error code.
 */
#include "bulk/template_download.h"

#include <ctime>

#include "app/service_context.h"
#include "base/error_codes.h"
#include "bulk/excel/categories.h"
#include "bulk/excel/writer.h"
#include "bulk/file_transfer.h"
#include "bulk/local_file.h"

namespace ubff::bulk {

Result<DownloadTemplateResponse> DownloadTemplate(const app::Ctx& ctx, const DownloadTemplateRequest& req) {
  if (!IsImportCategory(req.category)) return Fail(errs::ParamsWrong);
  ctx.log.Infof("ready to get excel template for category: {}", req.category);
  // Read once, so the local file and the uploaded name carry the same second even if the clock
  // moves on during the build.
  const int64_t now = std::time(nullptr);
  // Removed on every path, a failed save included.
  const LocalWorkbook file("template", req.category, now);
  auto book = rt::Compute(ctx.fiber(), [&] {
    return excel::NewTemplateWorkbook(ctx.svc.Config.ExcelTemplatePath, req.category, file.path());
  });
  if (!book) {
    ctx.log.Errorf("DownloadTemplate failed, read yaml template error: {}", book.error().Verbose());
    return Fail(errs::ServerInternal);
  }
  // The save has to finish before the upload below, which is given the path and not the workbook.
  if (auto saved = rt::Compute(ctx.fiber(), [&] { return (*book)->Save(); }); !saved) {
    ctx.log.Errorf("DownloadTemplate failed, write excel file error: {}", saved.error().Verbose());
    return Fail(errs::ServerInternal);
  }
  ctx.log.Infof("generate excel template file: {}", file.path().string());
  auto uri = UploadLocalFile(ctx, file.path(), "import_export", "./" + WorkbookName("template", req.category, now));
  if (!uri) {
    ctx.log.Errorf("DownloadTemplate failed, upload file to file service error: {}", uri.error().Verbose());
    return Fail(errs::FileUploadFailed);
  }
  ctx.log.Infof("DownloadTemplate success, upload file to file service, uri: {}", *uri);
  return DownloadTemplateResponse{std::move(*uri)};
}

}  // namespace ubff::bulk
