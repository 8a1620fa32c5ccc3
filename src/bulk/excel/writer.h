// Writing workbooks: rows go out in order, one at a time, and no sheet is ever held whole in
// memory (the writer's constant-memory mode keeps one row per sheet). Workbooks carry the ".xls"
// name users know, in the XLSX format.
// Thread safety: one writer is used by one flow of control at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bulk/excel/types.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace ubff::bulk::excel {

// The most characters a text cell holds.
inline constexpr size_t kMaxCellChars = 32767;
// What ends a text cut to fit its cell.
inline constexpr std::string_view kCutMarker = "...[truncated]";

// A text longer than a cell holds is cut to kMaxCellChars characters, its last ones the marker
// (whole UTF-8 characters are kept); whether it was.
bool CutToCell(std::string& text);

class WorkbookWriter {
 public:
  // Nothing is written at `path` before Save.
  static Result<std::unique_ptr<WorkbookWriter>> Create(const std::filesystem::path& path);
  ~WorkbookWriter();
  WorkbookWriter(const WorkbookWriter&) = delete;
  WorkbookWriter& operator=(const WorkbookWriter&) = delete;

  // A new sheet: its styled title row (when it has columns), widths of 15 characters, a
  // drop-down list on rows 2 to the last for each column with options, then the sheet's rows.
  Status AddSheet(const Sheet& sheet);
  // Appends a row of titles in the title style to sheet number `sheet` (from 0).
  Status AddTitleRow(size_t sheet, const std::vector<std::string>& titles);
  // Appends a row of values; fails once the sheet holds the format's 1,048,576 rows.
  Status AddRow(size_t sheet, const Row& values);
  // Writes the file; the writer takes no more rows afterwards, whatever the outcome.
  Status Save();

 private:
  struct SheetState {
    lxw_worksheet* sheet;
    std::string name;
    uint32_t rows = 0;
  };
  explicit WorkbookWriter(lxw_workbook* workbook, std::string path);
  Result<SheetState*> Target(size_t sheet);
  void Discard();
  Status Append(SheetState& s, const Row& values, lxw_format* format);

  lxw_workbook* workbook_;
  std::string path_;
  lxw_format* title_format_;
  lxw_format* datetime_format_;
  std::vector<SheetState> sheets_;
};

// The blank import template of a category, every sheet added; Save writes it at `path`. Errors
// are the template's (ReadTemplate) and the sheets' (AddSheet).
Result<std::unique_ptr<WorkbookWriter>> NewTemplateWorkbook(const std::string& yaml_path, std::string_view category,
                                                            const std::filesystem::path& path);

// An export workbook: one sheet named `sheet_name` whose first row holds `titles` in the title
// style (an empty list gives an empty first row); rows go to sheet 0.
Result<std::unique_ptr<WorkbookWriter>> NewExportWorkbook(const std::filesystem::path& path, std::string_view sheet_name,
                                                          const std::vector<std::string>& titles);

}  // namespace ubff::bulk::excel
