/*
 * Opens a workbook, measures its first sheet in one full pass, and then hands out its data rows as
 * maps in as many later passes as are asked for. Open fills an ImportSheet, which is not changed
 * afterwards and is shared by the ImportFile and its readers. Rows gives each reader its own
 * cursor and inflate budget, and ForEachRow is a loop over such a reader. The measuring pass must
 * come first, because the row count, the width and the keys of each map come from it.
 */
#include "bulk/excel/import_file.h"

#include <fmt/format.h>

#include <algorithm>

#include "bulk/excel/date_styles.h"
#include "bulk/excel/shared_strings.h"
#include "bulk/excel/sheet_cursor.h"
#include "bulk/excel/template.h"
#include "bulk/excel/workbook_parts.h"
#include "bulk/excel/zip_archive.h"

namespace ubff::bulk::excel {

// Context() hands out pointers to `strings` and `styles`, so a cursor must not outlive the sheet
// it was opened with, nor may the sheet move. Holding it by shared_ptr ensures both.
struct ImportSheet {
  std::shared_ptr<const ZipArchive> archive;
  SharedStrings strings;
  DateStyles styles;
  bool date1904 = false;
  std::string part;
  std::string name;
  std::vector<Column> columns;  // the template's first sheet
  uint64_t parts_inflated = 0;  // what the parts besides the sheet took of the budget
  uint32_t last_row = 0;        // the last row with a filled cell, 0 for none
  size_t width = 0;             // the widest row's last filled column
  std::vector<std::string> keys;   // a row map's keys, in order
  // Columns with keys a, b, a give `keys` {a, b} and `key_of` {0, 1, 0}.
  std::vector<size_t> key_of;      // per column up to `width`: its key's place in `keys`

  SheetContext Context() const { return {&strings, &styles, date1904, name, columns.size()}; }

  // Takes the values out of `cells`. Keys start as empty text, so a short or absent row still
  // yields the full set. Indexing `columns` by k is in range because the cursor refuses a filled
  // cell past the template's columns, which bounds `width`.
  RowMap ToMap(std::vector<Cell>& cells) const {
    RowMap map;
    map.reserve(keys.size());
    for (const auto& key : keys) map.emplace_back(key, std::string());
    for (size_t k = 0; k < width && k < cells.size(); ++k) {
      Cell& value = cells[k];
      if (const auto* text = std::get_if<std::string>(&value)) {
        const auto& options = columns[k].option;
        const auto hit = std::find(options.begin(), options.end(), *text);
        // With options {"red", "blue"}, "blue" becomes 1. `text` points into `value`, so it must
        // not be used after this assignment.
        if (hit != options.end()) value = static_cast<int64_t>(hit - options.begin());
      }
      map[key_of[k]].second = std::move(value);
    }
    return map;
  }
};

// One reading's progress. The cursor is opened on `budget` and points into `sheet`, so it is
// declared after both and destroyed before them; on the heap, the budget keeps its address when a
// RowReader moves.
struct RowReaderState {
  std::shared_ptr<const ImportSheet> sheet;
  InflateBudget budget;
  std::unique_ptr<SheetCursor> cursor;
  std::optional<SheetRow> pending;  // the next row present in the sheet
  bool ended = false;
  uint32_t next = 2;  // row 1 holds the titles
};

RowReader::RowReader(std::unique_ptr<RowReaderState> state) : state_(std::move(state)) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// RowReaderState to delete it.
RowReader::RowReader(RowReader&&) noexcept = default;
RowReader& RowReader::operator=(RowReader&&) noexcept = default;
RowReader::~RowReader() = default;

// Counts through the row numbers rather than the rows present: with rows 1, 2 and 5 in the sheet,
// four calls give row 2, two blank rows and row 5. Row 5 waits in `pending` meanwhile.
Result<std::optional<RowMap>> RowReader::Next() {
  RowReaderState& m = *state_;
  if (m.next > m.sheet->last_row) return std::nullopt;
  while (!m.pending && !m.ended) {
    auto row = m.cursor->Next();
    if (!row) return Fail(row.error());
    if (!*row) m.ended = true;
    else if ((*row)->number >= m.next) m.pending = std::move(**row);
  }
  std::vector<Cell> cells;  // rows absent from the sheet are blank
  if (m.pending && m.pending->number == m.next) {
    cells = std::move(m.pending->cells);
    // Moving the cells out leaves `pending` set; without the reset the loop above would read no
    // further and the later rows would come out blank.
    m.pending.reset();
  }
  ++m.next;
  return m.sheet->ToMap(cells);
}

Result<ImportFile> ImportFile::Open(const std::filesystem::path& path, const std::string& yaml_path,
                                    std::string_view category) {
  auto archive = ZipArchive::Open(path);
  if (!archive) return Fail(archive.error());
  auto sheets = ReadTemplate(yaml_path, category);
  if (!sheets) return Fail(sheets.error());

  InflateBudget budget{kWorkbookInflateBudget};
  auto parts = ReadWorkbookParts(**archive, budget);
  if (!parts) return Fail(parts.error());
  if (parts->sheets.size() < sheets->size())
    return Fail(Error::Plain(fmt::format("the workbook has {} sheets, fewer than the {} of the template of {}",
                                         parts->sheets.size(), sheets->size(), category)));
  auto strings = SharedStrings::Read(**archive, parts->shared_strings, budget);
  if (!strings) return Fail(strings.error());
  auto styles = DateStyles::Read(**archive, parts->styles, budget);
  if (!styles) return Fail(styles.error());

  auto sheet = std::make_shared<ImportSheet>();
  sheet->archive = std::move(*archive);
  sheet->strings = std::move(*strings);
  sheet->styles = std::move(*styles);
  sheet->date1904 = parts->date1904;
  sheet->part = parts->sheets[0].part;
  sheet->name = parts->sheets[0].name;
  sheet->columns = std::move(sheets->front().columns);
  // Must be taken before the cursor below starts to spend the same budget on the sheet.
  sheet->parts_inflated = kWorkbookInflateBudget - budget.left;

  auto cursor = SheetCursor::Open(*sheet->archive, sheet->part, budget, sheet->Context());
  if (!cursor) return Fail(cursor.error());
  // Reads the sheet to its end, title row included, so a malformed row or a cell beyond the
  // template fails here and not midway through an import.
  while (true) {
    auto row = (*cursor)->Next();
    if (!row) return Fail(row.error());
    if (!*row) break;
    // The cursor drops empty cells, so a row with formatting alone has none and does not extend
    // the data. Row numbers rise, so the last assignment is the highest.
    if ((*row)->cells.empty()) continue;
    sheet->last_row = (*row)->number;
    sheet->width = std::max(sheet->width, (*row)->cells.size());
  }

  for (size_t k = 0; k < sheet->width; ++k) {
    const auto& key = sheet->columns[k].key;
    const auto at = std::find(sheet->keys.begin(), sheet->keys.end(), key);
    // Comes before the push_back, which may invalidate `at`. For a new key the distance is the
    // place it is about to take.
    sheet->key_of.push_back(static_cast<size_t>(at - sheet->keys.begin()));
    if (at == sheet->keys.end()) sheet->keys.push_back(key);
  }
  return ImportFile(std::move(sheet));
}

// Last row 5 means 4 data rows; the test keeps 0 from wrapping around.
size_t ImportFile::data_rows() const { return sheet_->last_row >= 2 ? sheet_->last_row - 1 : 0; }

// The reader shares ownership of the sheet, so it stays usable after the ImportFile is gone.
Result<RowReader> ImportFile::Rows() const {
  auto state = std::make_unique<RowReaderState>();
  state->sheet = sheet_;
  // Each reading may inflate the sheet as far as the first one could.
  state->budget.left = kWorkbookInflateBudget - sheet_->parts_inflated;
  auto cursor = SheetCursor::Open(*sheet_->archive, sheet_->part, state->budget, sheet_->Context());
  if (!cursor) return Fail(cursor.error());
  state->cursor = std::move(*cursor);
  return RowReader(std::move(state));
}

Status ImportFile::ForEachRow(const std::function<Status(RowMap&&)>& on_row) const {
  auto reader = Rows();
  if (!reader) return Fail(reader.error());
  while (true) {
    auto row = reader->Next();
    if (!row) return Fail(row.error());
    if (!*row) return {};
    if (auto s = on_row(std::move(**row)); !s) return s;
  }
}

}  // namespace ubff::bulk::excel
