// The blank import template of a category, built from the template file and handed out through
// the file service.
#pragma once

#include <string>
#include <tuple>

#include "app/ctx.h"
#include "base/result.h"
#include "http/record.h"

namespace ubff::bulk {

struct DownloadTemplateRequest {
  std::string category;
};
constexpr auto Fields(const DownloadTemplateRequest*) {
  return std::tuple{rec::Json("category", &DownloadTemplateRequest::category)};
}

struct DownloadTemplateResponse {
  std::string file_uri;
};
constexpr auto Fields(const DownloadTemplateResponse*) {
  return std::tuple{rec::Json("file_uri", &DownloadTemplateResponse::file_uri)};
}

// "user" and "organization" only (30001 otherwise, before the template file is read). A template
// that cannot be read or saved is 500, a failed upload 30203. The workbook goes to the file
// service as "./template-<category>-<second>.xls" from a local file of its own, removed on every
// path.
Result<DownloadTemplateResponse> DownloadTemplate(const app::Ctx& ctx, const DownloadTemplateRequest& req);

}  // namespace ubff::bulk
