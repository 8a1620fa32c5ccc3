/*
 * Builds workbooks with libxlsxwriter, row by row, starting from a YAML template or a list of
 * export titles. WorkbookWriter owns the library's workbook until Save closes it or Discard frees
 * it; workbook_ is null from then on, and adding or saving fails. Target checks the sheet number,
 * then Append writes one row at the sheet's row count and raises the count. A finished row cannot
 * be revisited in constant-memory mode, so AddSheet writes the titles before the template's rows.
 */
#include "bulk/excel/writer.h"

#include <fmt/format.h>
#include <unicode/utf8.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bulk/excel/date_time.h"
#include "bulk/excel/template.h"

namespace ubff::bulk::excel {
namespace {

constexpr double kColumnWidth = 15;
// A list validation holds at most 255 characters between its quotes.
constexpr size_t kMaxQuotedListChars = 257;

Error LxwError(std::string_view what, lxw_error err) { return Error::Plain(fmt::format("{}: {}", what, lxw_strerror(err))); }

size_t Utf8Chars(std::string_view s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte "é" adds 1.
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The drop-down's list: the options joined by "," in double quotes.
Result<std::string> QuotedList(const Column& column) {
  std::string list = "\"";
  for (size_t i = 0; i < column.option.size(); ++i) {
    // The list sits inside a quoted formula text, which a double quote would end early.
    if (column.option[i].find('"') != std::string::npos)
      return Fail(Error::Plain(fmt::format("option {} of column {} holds a double quote, which a drop-down list cannot hold",
                                           column.option[i], column.key)));
    if (i > 0) list += ',';
    list += column.option[i];
  }
  list += '"';
  // The two enclosing quotes are counted here, so 255 characters of list make 257 and just pass;
  // the message takes the quotes off again.
  if (Utf8Chars(list) > kMaxQuotedListChars)
    return Fail(Error::Plain(fmt::format("the options of column {} make a list of {} characters; a drop-down list holds at most 255",
                                         column.key, Utf8Chars(list) - 2)));
  return list;
}

}  // namespace

bool CutToCell(std::string& text) {
  // A character takes at least a byte.
  if (text.size() <= kMaxCellChars || Utf8Chars(text) <= kMaxCellChars) return false;
  int32_t end = 0;
  // The marker is 14 characters long, so end moves past 32767 - 14 = 32753 characters and lands on
  // a character boundary. With the marker added the text has 32767 again.
  U8_FWD_N(text.data(), end, static_cast<int32_t>(text.size()), kMaxCellChars - Utf8Chars(kCutMarker));
  text.resize(static_cast<size_t>(end));
  text += kCutMarker;
  return true;
}

WorkbookWriter::WorkbookWriter(lxw_workbook* workbook, std::string path)
    : workbook_(workbook), path_(std::move(path)) {
  // Borders, fill and alignment stay at the format's defaults: none, none, general and bottom.
  title_format_ = workbook_add_format(workbook_);
  format_set_font_name(title_format_, "Calibra");
  format_set_font_size(title_format_, 12);
  format_set_bold(title_format_);
  // Formats belong to the workbook and are freed with it, so neither pointer may be used after
  // Discard or Save.
  datetime_format_ = workbook_add_format(workbook_);
  format_set_num_format(datetime_format_, "yyyy-mm-dd hh:mm:ss");
}

// Frees a workbook that was never saved; after Save there is nothing left to do.
WorkbookWriter::~WorkbookWriter() { Discard(); }

void WorkbookWriter::Discard() {
  if (!workbook_) return;
  // Freeing a workbook that was not saved leaves each sheet's row file open.
  for (SheetState& s : sheets_) {
    if (s.sheet->optimize_tmpfile) std::fclose(s.sheet->optimize_tmpfile);
    s.sheet->optimize_tmpfile = nullptr;
    // In constant-memory mode this is the same stream as optimize_tmpfile, so both are cleared
    // once it is closed.
    s.sheet->file = nullptr;
  }
  lxw_workbook_free(workbook_);
  workbook_ = nullptr;
}

Result<std::unique_ptr<WorkbookWriter>> WorkbookWriter::Create(const std::filesystem::path& path) {
  lxw_workbook_options options{};
  // Finished rows go to a temporary file for each sheet instead of staying in memory, which is why
  // rows must come in ascending order.
  options.constant_memory = LXW_TRUE;
  lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
  if (!workbook) return Fail(Error::Plain(fmt::format("create workbook {}: out of memory", path.string())));
  return std::unique_ptr<WorkbookWriter>(new WorkbookWriter(workbook, path.string()));
}

Result<WorkbookWriter::SheetState*> WorkbookWriter::Target(size_t sheet) {
  if (!workbook_) return Fail(Error::Plain("please init Excel first"));
  if (sheet >= sheets_.size()) return Fail(Error::Plain(fmt::format("invalid sheet idx: {}", sheet)));
  // The pointer leads into sheets_, so it holds only until the next AddSheet, which may move the
  // elements.
  return &sheets_[sheet];
}

Status WorkbookWriter::AddSheet(const Sheet& sheet) {
  if (!workbook_) return Fail(Error::Plain("please init Excel first"));
  if (sheet.sheet_name.empty()) return Fail(Error::Plain("sheet name is empty"));
  // Checking first gives the reason, such as a name already in use; workbook_add_worksheet would
  // return only null, which is reported below as out of memory.
  if (lxw_error err = workbook_validate_sheet_name(workbook_, sheet.sheet_name.c_str()))
    return Fail(LxwError(fmt::format("invalid sheet name {}", sheet.sheet_name), err));
  lxw_worksheet* ws = workbook_add_worksheet(workbook_, sheet.sheet_name.c_str());
  if (!ws) return Fail(Error::Plain(fmt::format("add sheet {}: out of memory", sheet.sheet_name)));
  // Registered before anything is written, since AddTitleRow and AddRow find the sheet by number
  // and Discard closes the row files of listed sheets only.
  sheets_.push_back({ws, sheet.sheet_name});
  const size_t index = sheets_.size() - 1;

  if (!sheet.columns.empty()) {
    std::vector<std::string> titles;
    for (const Column& c : sheet.columns) titles.push_back(c.title);
    if (auto s = AddTitleRow(index, titles); !s) return s;
    const auto last = static_cast<lxw_col_t>(sheet.columns.size() - 1);
    if (lxw_error err = worksheet_set_column(ws, 0, last, kColumnWidth, nullptr))
      return Fail(LxwError(fmt::format("set column widths of sheet {}", sheet.sheet_name), err));
  }
  for (size_t col = 0; col < sheet.columns.size(); ++col) {
    const Column& column = sheet.columns[col];
    if (column.option.empty()) continue;
    auto list = QuotedList(column);
    if (!list) return Fail(list.error());
    lxw_data_validation validation{};
    validation.validate = LXW_VALIDATION_TYPE_LIST_FORMULA;
    validation.ignore_blank = LXW_VALIDATION_ON;
    // The formula is the quoted text itself. The library keeps its own copy, so the list may go at
    // the end of this pass.
    validation.value_formula = list->data();
    const auto c = static_cast<lxw_col_t>(col);
    // Rows count from 0 here: 1 to 1048575 are the sheet's rows 2 to 1048576, which leaves out the
    // title row.
    if (lxw_error err = worksheet_data_validation_range(ws, 1, c, kMaxSheetRows - 1, c, &validation))
      return Fail(LxwError(fmt::format("add the drop-down list of column {}", column.key), err));
  }
  for (const Row& row : sheet.rows)
    if (auto s = AddRow(index, row); !s) return s;
  return {};
}

Status WorkbookWriter::AddTitleRow(size_t sheet, const std::vector<std::string>& titles) {
  auto target = Target(sheet);
  if (!target) return Fail(target.error());
  // Each title becomes a text cell, so a title of "12" is not written as a number.
  return Append(**target, Row(titles.begin(), titles.end()), title_format_);
}

Status WorkbookWriter::AddRow(size_t sheet, const Row& values) {
  auto target = Target(sheet);
  if (!target) return Fail(target.error());
  return Append(**target, values, nullptr);
}

Status WorkbookWriter::Append(SheetState& s, const Row& values, lxw_format* format) {
  // The count is also the index, from 0, of the next row: at 1048575 the last row still fits, at
  // 1048576 none does.
  if (s.rows >= kMaxSheetRows)
    return Fail(Error::Plain(fmt::format("sheet {} is full: a sheet holds at most {} rows", s.name, kMaxSheetRows)));
  const lxw_row_t row = s.rows;
  for (size_t i = 0; i < values.size(); ++i) {
    const auto col = static_cast<lxw_col_t>(i);
    const lxw_error err = std::visit(
        [&](const auto& v) -> lxw_error {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            // A blank writes nothing, yet the cells after it keep their columns, as the column
            // comes from the position in values.
            return LXW_NO_ERROR;
          } else if constexpr (std::is_same_v<V, std::string>) {
            return worksheet_write_string(s.sheet, row, col, v.c_str(), format);
          } else if constexpr (std::is_same_v<V, bool>) {
            // Booleans need a branch ahead of the last one, which would write true as the number
            // 1.
            return worksheet_write_boolean(s.sheet, row, col, v, format);
          } else if constexpr (std::is_same_v<V, DateTime>) {
            const CivilTime c = ToCivil(v);
            lxw_datetime dt{c.year, c.month, c.day, c.hour, c.minute, c.second};
            // A date-time is stored as a number and shows as a date only through its own format,
            // so the caller's format is not used.
            return worksheet_write_datetime(s.sheet, row, col, &dt, datetime_format_);
          } else {
            // Integers and decimals both become doubles, which hold integers exactly up to 2^53.
            return worksheet_write_number(s.sheet, row, col, static_cast<double>(v), format);
          }
        },
        values[i]);
    if (err) return Fail(LxwError(fmt::format("write cell {} of row {} of sheet {}", i + 1, row + 1, s.name), err));
  }
  // Only a row written whole is counted; after a failure the next call starts at the same row.
  ++s.rows;
  return {};
}

Status WorkbookWriter::Save() {
  if (!workbook_) return Fail(Error::Plain("please init Excel first"));
  // Closing a workbook whose file cannot be created leaves its sheets' row files open: try the
  // file first, and give the workbook up when it cannot be.
  FILE* probe = std::fopen(path_.c_str(), "wb");
  if (!probe) {
    // Kept before Discard, whose calls may change errno.
    const int err = errno;
    Discard();
    return Fail(Error::Plain(fmt::format("write workbook {}: {}", path_, std::strerror(err))));
  }
  // The probe leaves an empty file in place of what was at the path; closing the workbook fills
  // it.
  std::fclose(probe);
  const lxw_error err = workbook_close(workbook_);
  // workbook_close frees the workbook even when it fails, so the pointer is cleared before the
  // error is looked at; otherwise the destructor would free it again.
  workbook_ = nullptr;
  if (err) return Fail(LxwError(fmt::format("write workbook {}", path_), err));
  return {};
}

Result<std::unique_ptr<WorkbookWriter>> NewTemplateWorkbook(const std::string& yaml_path, std::string_view category,
                                                            const std::filesystem::path& path) {
  auto sheets = ReadTemplate(yaml_path, category);
  if (!sheets) return Fail(sheets.error());
  auto writer = WorkbookWriter::Create(path);
  if (!writer) return writer;
  // A failure here destroys the writer, which frees the sheets added so far and leaves the path
  // untouched.
  for (const Sheet& sheet : *sheets)
    if (auto s = (*writer)->AddSheet(sheet); !s) return Fail(s.error());
  return writer;
}

Result<std::unique_ptr<WorkbookWriter>> NewExportWorkbook(const std::filesystem::path& path, std::string_view sheet_name,
                                                          const std::vector<std::string>& titles) {
  auto writer = WorkbookWriter::Create(path);
  if (!writer) return writer;
  // Without columns AddSheet writes no title row, which leaves the first row to the titles below.
  if (auto s = (*writer)->AddSheet(Sheet{std::string(sheet_name), {}, {}}); !s) return Fail(s.error());
  if (auto s = (*writer)->AddTitleRow(0, titles); !s) return Fail(s.error());
  return writer;
}

}  // namespace ubff::bulk::excel

#if defined(__SANITIZE_ADDRESS__)
// libxlsxwriter 1.1.4 leaks one copy of each list validation's formula (a few dozen bytes per
// drop-down list): known, not ours, and not worth failing sanitizer runs over.
extern "C" const char* __lsan_default_suppressions() { return "leak:lxw_strdup\n"; }
#endif
