/*
 * Reads a sheet's rows one at a time from a pausable XML stream. Next resumes the stream, whose
 * parser calls Start, Text and End on this object; these follow the nesting of sheet data, row,
 * cell and inline string with flags. EndCell turns the gathered text into a Cell, and the end of a
 * row queues it and pauses the stream. Rows come out in rising order, and their last cell is a
 * filled one, which the row and width counting in ImportFile relies on.
 */
#include "bulk/excel/sheet_cursor.h"

#include <fmt/format.h>

#include <charconv>

#include "bulk/excel/date_time.h"

namespace ubff::bulk::excel {
namespace {

// The format's last column, XFD.
constexpr uint32_t kMaxColumns = 16384;

// The whole text must be the number: "12a", " 12" and "+12" are refused, and so is "-1" for an
// unsigned type.
template <class T>
std::optional<T> ParseNumber(std::string_view s) {
  T v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The column of a cell reference ("B7" -> 2); nullopt for anything else.
std::optional<uint32_t> ReferenceColumn(std::string_view ref) {
  uint32_t column = 0;
  size_t i = 0;
  // "AA10" gives 1, then 1 * 26 + 1 = 27. Clearing bit 0x20 takes lower case as upper. Stopping
  // after four letters avoids overflow; four already exceed XFD, and a fifth fails as part of the
  // row number.
  for (; i < ref.size() && i < 4; ++i) {
    const char c = static_cast<char>(ref[i] & ~0x20);
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + static_cast<uint32_t>(c - 'A' + 1);
  }
  if (i == 0 || column > kMaxColumns || !ParseNumber<uint32_t>(ref.substr(i))) return std::nullopt;
  return column;
}

}  // namespace

// Letters count from 1 with no zero digit, hence the column - 1: 28 gives 'B' from 27 % 26, then
// 'A' from 27 / 26 = 1, so "AB". Column 0 gives an empty name.
std::string ColumnName(uint32_t column) {
  std::string name;
  for (; column > 0; column = (column - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
  return name;
}

Result<std::unique_ptr<SheetCursor>> SheetCursor::Open(const ZipArchive& archive, const std::string& part,
                                                       InflateBudget& budget, SheetContext context) {
  // Created on the heap before the stream, which is given this object as its handler and so needs
  // its address to stay the same.
  std::unique_ptr<SheetCursor> cursor(new SheetCursor(std::move(context)));
  auto stream = XmlStream::Open(archive, part, budget, *cursor);
  if (!stream) return Fail(stream.error());
  cursor->stream_ = std::move(*stream);
  return cursor;
}

Result<std::optional<SheetRow>> SheetCursor::Next() {
  // Queued rows go out before `done_` is looked at, so the last row is not lost when the sheet
  // ends in the same step.
  while (ready_.empty()) {
    if (done_) return std::nullopt;
    auto more = stream_->Resume();
    if (!more) return Fail(more.error());
    if (!*more) done_ = true;
  }
  SheetRow row = std::move(ready_.front());
  ready_.pop_front();
  return row;
}

void SheetCursor::Abort(Error error) {
  in_sheet_data_ = false;  // no more rows from this part
  stream_->Abort(std::move(error));
}

// The flags are tested from the innermost outwards, because the outer ones stay set inside an
// inner element. Elements not named here are passed over, so a formula's text does not mix with
// its cell's value.
void SheetCursor::Start(std::string_view name, const char** attrs) {
  if (in_inline_) {
    inline_.Start(name);
  } else if (in_cell_) {
    if (name == "v") {
      in_value_ = true;
    } else if (name == "is") {
      in_inline_ = true;
    }
  } else if (in_row_) {
    if (name != "c") return;
    in_cell_ = true;
    const auto ref = Attr(attrs, "r");
    // A cell without a reference takes the column after the previous cell's, or the first one in a
    // new row.
    const auto column = ref ? ReferenceColumn(*ref) : std::optional<uint32_t>(column_ + 1);
    if (!column || *column > kMaxColumns)
      return Abort(Error::Plain(fmt::format("sheet {} has a cell with the invalid reference {} in row {}",
                                            context_.sheet_name, ref.value_or(""), row_.number)));
    column_ = *column;
    type_ = Attr(attrs, "t").value_or("");
    // A style that is not a number counts as style 0.
    style_ = ParseNumber<size_t>(Attr(attrs, "s").value_or("0")).value_or(0);
    value_.clear();
    inline_.Begin();  // an inline string cell may come without its <is>
  } else if (in_sheet_data_) {
    if (name != "row") return;
    const auto r = Attr(attrs, "r");
    // Counts on from the previous row, which is why End clears the cells but leaves row_.number.
    const auto number = r ? ParseNumber<uint32_t>(*r) : std::optional<uint32_t>(row_.number + 1);
    if (!number || *number == 0)
      return Abort(Error::Plain(fmt::format("sheet {} has a row with the invalid number {}", context_.sheet_name, r.value_or(""))));
    // Equal numbers are refused too. RowReader::Next relies on this: it holds one row and waits
    // for its number to come up.
    if (*number <= row_.number)
      return Abort(Error::Plain(fmt::format("sheet {} has its rows out of order: row {} after row {}", context_.sheet_name,
                                            *number, row_.number)));
    if (*number > kMaxSheetRows)
      return Abort(Error::Plain(fmt::format("sheet {} uses rows past row {}, the most a sheet holds", context_.sheet_name,
                                            kMaxSheetRows)));
    in_row_ = true;
    row_.number = *number;
    row_.cells.clear();
    column_ = 0;
  } else if (name == "sheetData") {
    in_sheet_data_ = true;
  }
}

void SheetCursor::End(std::string_view name) {
  if (in_inline_) {
    if (name == "is") in_inline_ = false;
    else inline_.End(name);
  } else if (in_cell_) {
    if (name == "v") {
      in_value_ = false;
    } else if (name == "c") {
      in_cell_ = false;
      EndCell();
    }
  } else if (in_row_) {
    if (name != "row") return;
    in_row_ = false;
    ready_.push_back({row_.number, std::move(row_.cells)});
    // A moved-from vector has an unspecified state; clearing makes it empty for certain.
    row_.cells.clear();
    stream_->Pause();
  } else if (in_sheet_data_ && name == "sheetData") {
    // Nothing after the rows matters: stop inflating here.
    in_sheet_data_ = false;
    done_ = true;
    stream_->Pause();
  }
}

// Appends, so that a value delivered in several pieces is put together whole.
void SheetCursor::Text(std::string_view text) {
  if (in_inline_) inline_.Text(text);
  else if (in_value_) value_ += text;
}

// Chooses the value by the cell's type, then drops it if empty, checks the width and stores it by
// column. Text that cannot be read as its type is kept as stored, except for a shared string
// number, which is an error.
void SheetCursor::EndCell() {
  Cell value;
  if (type_ == "s") {
    const auto index = ParseNumber<size_t>(value_);
    const auto text = index ? context_.strings->At(*index) : std::nullopt;
    if (!text)
      return Abort(Error::Plain(fmt::format("sheet {}: cell {}{} names the shared string {}, which the workbook lacks",
                                            context_.sheet_name, ColumnName(column_), row_.number, value_)));
    // Copies the text, as At returns a view into the table.
    value = std::string(*text);
  } else if (type_ == "inlineStr") {
    value = inline_.text();
  } else if (type_ == "b") {
    value = value_ == "1" ? "TRUE" : value_ == "0" ? "FALSE" : value_;
  } else if (type_ == "d") {
    if (auto t = ParseIsoDateTime(value_)) value = *t;
    else value = value_;
  } else if ((type_.empty() || type_ == "n") && context_.styles->IsDate(style_)) {
    const auto serial = ParseNumber<double>(value_);
    const auto t = serial ? FromExcelSerial(*serial, context_.date1904) : std::nullopt;
    if (t) value = *t;
    else value = value_;
  } else {
    value = value_;  // numbers as their digits as stored, errors, formula results
  }
  // Comes before the width check, so an empty formatted cell right of the template is no error and
  // does not lengthen the row.
  if (const auto* text = std::get_if<std::string>(&value); text && text->empty()) return;
  if (column_ > context_.max_columns)
    return Abort(Error::Plain(fmt::format("sheet {} is wider than its template, which has {} columns: cell {}{} is filled",
                                          context_.sheet_name, context_.max_columns, ColumnName(column_), row_.number)));
  // Fills gaps with empty text: with B and D filled the row has four cells, A and C empty. It does
  // not shrink the row when a cell comes out of column order.
  if (row_.cells.size() < column_) row_.cells.resize(column_, Cell(std::string()));
  row_.cells[column_ - 1] = std::move(value);
}

}  // namespace ubff::bulk::excel
