// A workbook opened for import: its first sheet read with the category's template, row by row,
// never whole. Opening measures the sheet once (its width, its last filled row, the limits);
// each reading inflates it again.
// Thread safety: an ImportFile and its readers are used by one flow of control at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bulk/excel/row_map.h"

namespace ubff::bulk::excel {

struct ImportSheet;
struct RowReaderState;

// The data rows of the sheet, one at a time.
class RowReader {
 public:
  RowReader(RowReader&&) noexcept;
  RowReader& operator=(RowReader&&) noexcept;
  ~RowReader();
  // The next data row's map; nullopt after the last.
  Result<std::optional<RowMap>> Next();

 private:
  friend class ImportFile;
  explicit RowReader(std::unique_ptr<RowReaderState> state);
  std::unique_ptr<RowReaderState> state_;
};

class ImportFile {
 public:
  // Opens the workbook (its error unchanged), reads the category's template (its error
  // unchanged), and refuses a workbook with fewer sheets than the template, a first sheet with a
  // filled cell right of the template's last column (the title row included) or rows past the
  // format's last, and a workbook that inflates past kWorkbookInflateBudget.
  static Result<ImportFile> Open(const std::filesystem::path& path, const std::string& yaml_path,
                                 std::string_view category);

  // The rows after the title row up to the last filled one, blank ones included.
  size_t data_rows() const;

  // Reads the sheet again from its start. Every map has the keys of the columns up to the sheet's
  // widest row (the first of equal keys in place, the value of the last); a text equal to one of
  // its column's options becomes the first such option's position; missing cells are empty text.
  Result<RowReader> Rows() const;

  // Each data row's map, in order; stops at the first error `on_row` returns and returns it.
  Status ForEachRow(const std::function<Status(RowMap&&)>& on_row) const;

 private:
  explicit ImportFile(std::shared_ptr<const ImportSheet> sheet) : sheet_(std::move(sheet)) {}
  std::shared_ptr<const ImportSheet> sheet_;
};

}  // namespace ubff::bulk::excel
