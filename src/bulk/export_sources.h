// The record sources of an export: each reads its backend page by page and writes every page to
// the export sheet as it comes, so that no listing is ever held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "app/ctx.h"
#include "app/task_pool.h"
#include "base/result.h"
#include "bulk/excel/writer.h"
#include "bulk/export.h"

namespace ubff::bulk {

// The sheet an export writes to: pages of rows go out on the compute pool (the caller's coroutine
// waits, its I/O thread stays free) and count as rows done.
class ExportSheet {
 public:
  // `ctx` must outlive the sheet.
  ExportSheet(const app::Ctx& ctx, excel::WorkbookWriter& book, app::RowCounter& rows) : ctx_(ctx), book_(book), rows_(rows) {}

  // Writes `n` rows in order, row i made by make_row(i) (on the compute pool). A text longer than
  // a cell holds is cut to fit (excel::CutToCell) and the cut logged, without the text.
  Status WritePage(std::size_t n, const std::function<excel::Row(std::size_t i)>& make_row);

 private:
  const app::Ctx& ctx_;
  excel::WorkbookWriter& book_;
  app::RowCounter& rows_;
  int64_t written_ = 0;
};

// The rows of `category` selected by `filter`: users, organizations, the audit logs of one type,
// or none ("user_permission"). `category` is one of the six.
Status ExportRecords(const app::Ctx& ctx, ExportSheet& sheet, std::string_view category, const ExportFilter& filter);

}  // namespace ubff::bulk
