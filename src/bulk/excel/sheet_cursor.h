// A worksheet read one row at a time, as its part is inflated: the rows present in the part, in
// order, each with its cells' values (text or date-time) up to its last filled cell.
// Thread safety: one flow of control at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "bulk/excel/date_styles.h"
#include "bulk/excel/rich_text.h"
#include "bulk/excel/shared_strings.h"
#include "bulk/excel/types.h"
#include "bulk/excel/xml_stream.h"

namespace ubff::bulk::excel {

struct SheetRow {
  uint32_t number = 0;      // from 1
  std::vector<Cell> cells;  // by column from 0; blank cells are empty texts; no blank at the end
};

// What the cursor needs besides the sheet: the workbook's shared strings and styles.
struct SheetContext {
  const SharedStrings* strings;
  const DateStyles* styles;
  bool date1904;
  std::string sheet_name;
  size_t max_columns;  // a filled cell further right fails the reading
};

class SheetCursor : private XmlHandler {
 public:
  // `context` and `archive` must outlive the cursor.
  static Result<std::unique_ptr<SheetCursor>> Open(const ZipArchive& archive, const std::string& part,
                                                   InflateBudget& budget, SheetContext context);

  // The next row present in the sheet; nullopt after the last. Fails on a filled cell right of
  // `max_columns`, a row past the format's last row, and rows out of order.
  Result<std::optional<SheetRow>> Next();

 private:
  explicit SheetCursor(SheetContext context) : context_(std::move(context)) {}
  void Start(std::string_view name, const char** attrs) override;
  void End(std::string_view name) override;
  void Text(std::string_view text) override;
  void EndCell();
  void Abort(Error error);

  SheetContext context_;
  std::unique_ptr<XmlStream> stream_;
  std::deque<SheetRow> ready_;
  bool done_ = false;

  bool in_sheet_data_ = false;
  bool in_row_ = false;
  SheetRow row_;
  // The cell being read.
  bool in_cell_ = false;
  uint32_t column_ = 0;  // from 1; 0 before the row's first cell
  std::string type_;
  size_t style_ = 0;
  bool in_value_ = false;
  bool in_inline_ = false;
  std::string value_;
  RichText inline_;
};

// "A" for column 1, "AB" for 28.
std::string ColumnName(uint32_t column);

}  // namespace ubff::bulk::excel
