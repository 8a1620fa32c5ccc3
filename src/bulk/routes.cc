// The bulk route table, one line per route with its audit texts.
#include "bulk/routes.h"

#include "bulk/excel/categories.h"
#include "bulk/export.h"
#include "bulk/file_names.h"
#include "bulk/file_transfer.h"
#include "bulk/import.h"
#include "bulk/task_status.h"
#include "bulk/template_download.h"

namespace ubff::bulk {

// Post routes return a record as their answer; Stream routes move bytes through the context's
// stream. The audit lambdas build their text from the request record, so a change to a request's
// fields can affect the text here. The status, task list, download-file and get-file routes are
// registered without one.
void RegisterRoutes(app::RouteTable& t) {
  // /v2/user/import_export: background tasks and their status.
  t.Post("/v2/user/import_export/export", "ExportHandler", Export, app::Audit("导出", [](const ExportRequest& r) {
           return "导出" + std::string(CategoryName(r.category)) + "文件";
         }));
  t.Post("/v2/user/import_export/get-task-status", "GetTaskStatusHandler", GetTaskStatus);
  t.Post("/v2/user/import_export/list-tasks", "ListTasksHandler", ListTasks);
  t.Post("/v2/user/import_export/download-template", "DownloadTemplateHandler", DownloadTemplate,
         app::Audit("下载Excel导入模版", [](const DownloadTemplateRequest& r) {
           return "下载" + std::string(CategoryName(r.category)) + "模板";
         }));
  t.Post("/v2/user/import_export/import", "ImportHandler", Import, app::Audit("导入", [](const ImportRequest& r) {
           // Unlike the export text, this one ends with the uri of the workbook, so the entry
           // shows which file was imported.
           return "导入" + std::string(CategoryName(r.category)) + "文件" + r.file_uri;
         }));

  // /v2/file: the file's bytes move as streams, both ways.
  t.Stream("POST", "/v2/file/upload-file", "UploadFileHandler", UploadFile,
           app::Audit("上传文件", [](const UploadFileRequest& r) {
             // When UploadedPath yields no path for the source and name, the text is just the
             // verb.
             return "上传" + UploadedPath(r.source, r.filename).value_or("");
           }));
  t.Stream("GET", "/v2/file/download-file", "DownloadFileHandler", DownloadFile);
  // A plain Post among the file routes, since it answers with the MD5 and size only, not the
  // content.
  t.Post("/v2/file/get-file", "GetFileHandler", GetFile);
}

}  // namespace ubff::bulk
