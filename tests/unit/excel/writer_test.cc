/*
 * Produces template and export workbooks with the project's writer and reads them back with
 * openpyxl, so the checks do not rely on the project's own reader. A workbook is created, given
 * rows by sheet index, and written to disk by Save, after which the writer accepts nothing more.
 * The tests also cover the limits of the format, the cutting of long texts, and what remains on
 * disk and among the open descriptors when a writer is dropped or cannot save.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>

#include "bulk/excel/writer.h"
#include "excel_peer.h"

namespace ubff {
namespace {

namespace json = boost::json;
using bulk::excel::Cell;
using bulk::excel::DateTime;
using bulk::excel::NewExportWorkbook;
using bulk::excel::Row;
using bulk::excel::Sheet;
using bulk::excel::WorkbookWriter;
using exceltest::Inspect;
using exceltest::ScratchDir;

// The category's template saved at `path`.
Status WriteTemplate(const std::string& yaml, std::string_view category, const std::filesystem::path& path) {
  // A failure while building the workbook and one while saving it reach the caller through the
  // same Status, so the tests can compare error texts without knowing the step that failed.
  auto w = bulk::excel::NewTemplateWorkbook(yaml, category, path);
  if (!w) return Fail(w.error());
  return (*w)->Save();
}

// The second sheet has fixed rows that cover the YAML scalar types: ~ is null and leaves the cell
// empty, and the quotes keep "007" a text instead of the number 7.
constexpr const char* kTemplate = R"(
user:
  - sheet_name: 用户
    columns:
      - {key: name, title: 用户名}
      - {key: phone, title: 手机号}
      - {key: gender, title: 性别, option: [Unknown, Male, Female]}
      - {key: employ_status, title: 在职状态, option: [PreEmploy, InEmploy, OutEmploy]}
  - sheet_name: 说明
    columns:
      - {key: note, title: 说明}
    rows:
      - ["先填写用户名", 42, 1.5, true, ~, "007"]
)";

TEST(TemplateWorkbook, OpenpyxlReadsSheetsTitlesStyleWidthsAndDropDowns) {
  ScratchDir dir;
  const auto yaml = dir.Write("t.yaml", kTemplate);
  ASSERT_TRUE(WriteTemplate(yaml, "user", dir / "template.xls"));

  const json::array book = Inspect(dir / "template.xls").as_array();
  ASSERT_EQ(book.size(), 2u);
  const auto& users = book[0].as_object();
  EXPECT_EQ(users.at("name"), "用户");
  EXPECT_EQ(users.at("rows"), json::parse(R"([["用户名", "手机号", "性别", "在职状态"]])"));
  // No border, no fill, general and bottom alignment: the defaults, which the file leaves unsaid.
  EXPECT_EQ(users.at("title_style"), json::parse(R"({"font": "Calibra", "size": 12.0, "bold": true,
      "borders": [null, null, null, null], "fill": null, "horizontal": null, "vertical": null})"));
  // Excel stores a width of 15 characters with its cell padding.
  const auto& widths = users.at("widths").as_object();
  ASSERT_EQ(widths.size(), 1u);  // one range, A to D
  // With digits 7 pixels wide and 5 pixels of padding, 15 characters take 15 * 7 + 5 = 110 pixels,
  // and 110 / 7 is about 15.71.
  EXPECT_NEAR(widths.at("A").as_double(), 15.71, 0.01);
  // Each list starts in row 2, so the title cell stays free of it, and runs to row 1048576, the
  // last of a sheet. The columns C and D follow from the position of the keys in the template.
  EXPECT_EQ(users.at("validations"), json::parse(R"([
      {"type": "list", "formula": "\"Unknown,Male,Female\"", "range": "C2:C1048576", "allow_blank": true},
      {"type": "list", "formula": "\"PreEmploy,InEmploy,OutEmploy\"", "range": "D2:D1048576", "allow_blank": true}])"));

  const auto& notes = book[1].as_object();
  EXPECT_EQ(notes.at("name"), "说明");
  // The title row has one cell, but it is read as wide as the widest row, hence the five nulls.
  EXPECT_EQ(notes.at("rows"), json::parse(R"([["说明", null, null, null, null, null],
                                              ["先填写用户名", 42, 1.5, true, null, "007"]])"));
}

// An unnamed first sheet makes the whole category invalid, while an unnamed later one is reported
// as an empty sheet name. The option list is measured as joined text: 250 characters, one comma
// and 5 characters make 256, one over the limit of 255. The sheet name in the table has 34
// characters, three too many.
TEST(TemplateWorkbook, TemplateAndSheetErrors) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string yaml;
    const char* category;
    std::string error;
  } cases[] = {
      {"missing category", kTemplate, "organization",
       "not found category: organization in yaml template: " + (dir / "t.yaml").string()},
      {"no sheets", "user: []\n", "user", "invalid category: user in yaml template: " + (dir / "t.yaml").string()},
      {"first sheet unnamed", "user:\n  - columns: [{key: a}]\n", "user",
       "invalid category: user in yaml template: " + (dir / "t.yaml").string()},
      {"a later sheet unnamed", "user:\n  - sheet_name: A\n  - columns: [{key: a}]\n", "user", "sheet name is empty"},
      {"name too long", "user:\n  - sheet_name: 0123456789012345678901234567890123\n", "user",
       "invalid sheet name 0123456789012345678901234567890123: Worksheet name exceeds Excel's limit of 31 characters."},
      {"options too long", "user:\n  - sheet_name: A\n    columns: [{key: a, option: [" + std::string(250, 'x') + ", yyyyy]}]\n",
       "user", "the options of column a make a list of 256 characters; a drop-down list holds at most 255"},
      {"a quote in an option", "user:\n  - sheet_name: A\n    columns: [{key: a, option: ['say \"hi\"']}]\n", "user",
       "option say \"hi\" of column a holds a double quote, which a drop-down list cannot hold"},
      {"not a mapping", "- a\n", "user", "yaml: line 1: the template file must be a mapping"},
      {"options not a list", "user:\n  - sheet_name: A\n    columns: [{key: a, option: x}]\n", "user",
       "yaml: line 3: option must be a list"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so the path already built into the expected errors holds
    // for all of them.
    const auto yaml = dir.Write("t.yaml", c.yaml);
    const auto s = WriteTemplate(yaml, c.category, dir / "out.xls");
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().Text(), c.error) << c.name;
    // A template that is refused must not leave a partly written workbook behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.xls")) << c.name;
  }
  const auto missing = WriteTemplate((dir / "none.yaml").string(), "user", dir / "out.xls");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + (dir / "none.yaml").string() + ": No such file or directory");
  const auto broken = WriteTemplate(dir.Write("t.yaml", "user: [\n"), "user", dir / "out.xls");
  ASSERT_FALSE(broken);
  // Only the name of the library is looked for, because the rest of the wording belongs to the
  // parser.
  EXPECT_NE(broken.error().Text().find("yaml-cpp"), std::string::npos) << broken.error().Text();
}

// Cells keep their types on the way out: the date-time is a real date with a number format, and
// its 500000000 nanoseconds are read as half a second. A default DateTime is the epoch and not an
// empty cell. The second row has five values for seven titles, and the last two cells read as
// null.
TEST(ExportWorkbook, OpenpyxlReadsTypedCellsUnderTheStyledTitles) {
  ScratchDir dir;
  auto w = NewExportWorkbook(dir / "export.xls", "用户", {"ID", "时间", "数", "小数", "是否", "空", "名"});
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->AddRow(0, Row{std::string("u1"), DateTime{1704164645, 500000000}, int64_t{13812345678}, 2.25, true,
                                  std::monostate{}, std::string("Male")}));
  ASSERT_TRUE((*w)->AddRow(0, Row{std::string("u2"), DateTime{}, int64_t{-3}, 0.0, false}));
  ASSERT_TRUE((*w)->Save());

  const json::array book = Inspect(dir / "export.xls").as_array();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].at("name"), "用户");
  EXPECT_EQ(book[0].at("title_style").at("bold"), true);
  EXPECT_EQ(book[0].at("rows"), json::parse(R"([
      ["ID", "时间", "数", "小数", "是否", "空", "名"],
      ["u1", {"datetime": "2024-01-02T03:04:05.500000", "format": "yyyy-mm-dd hh:mm:ss"}, 13812345678, 2.25, true, null, "Male"],
      ["u2", {"datetime": "1970-01-01T00:00:00", "format": "yyyy-mm-dd hh:mm:ss"}, -3, 0, false, null, null]])"));
}

// An empty title list still uses up row 1, so the first AddRow lands in row 2.
TEST(ExportWorkbook, EmptyTitlesLeaveAnEmptyFirstRow) {
  ScratchDir dir;
  auto w = NewExportWorkbook(dir / "export.xls", "用户权限", {});
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->AddRow(0, Row{std::string("second row")}));
  ASSERT_TRUE((*w)->Save());
  const json::array book = Inspect(dir / "export.xls").as_array();
  EXPECT_EQ(book[0].at("name"), "用户权限");
  EXPECT_EQ(book[0].at("rows"), json::parse(R"([[null], ["second row"]])"));
}

// Characters as a reader counts them: UTF-8 lead bytes.
size_t Chars(const std::string& s) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them
  // alone. The three bytes of 名 therefore count as one character.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The limit counts characters and not bytes: kMaxCellChars three-byte characters pass uncut. In
// the mixed case one repeat has characters of 2, 3 and 4 bytes, so a cut at a fixed byte offset
// could split one of them.
TEST(WorkbookWriter, TextsLongerThanACellHoldsAreCutWholeCharactersAndMarked) {
  using bulk::excel::kCutMarker;
  using bulk::excel::kMaxCellChars;
  struct Case {
    const char* name;
    std::string text;
    bool cut;
  } cases[] = {
      {"exactly the limit", Repeat("a", kMaxCellChars), false},
      {"many bytes, few characters", Repeat("名", kMaxCellChars), false},
      {"one character past the limit", Repeat("a", kMaxCellChars + 1), true},
      {"three-byte characters", Repeat("名", 40000), true},
      {"four-byte characters", Repeat("😀", 33000), true},
      {"the cut inside a mix", "x" + Repeat("é名😀", 20000), true},
  };
  ScratchDir dir;
  auto w = NewExportWorkbook(dir / "long.xls", "S", {"text"});
  ASSERT_TRUE(w);
  json::array expected{json::array{"text"}};
  for (auto& c : cases) {
    // CutToCell shortens its argument in place, so the full text is copied first for the
    // comparisons below.
    const std::string original = c.text;
    EXPECT_EQ(bulk::excel::CutToCell(c.text), c.cut) << c.name;
    if (c.cut) {
      // The marker counts towards the limit, so the kept part is shorter than the limit by the
      // length of the marker.
      EXPECT_EQ(Chars(c.text), kMaxCellChars) << c.name;
      ASSERT_TRUE(c.text.ends_with(kCutMarker)) << c.name;
      const std::string kept = c.text.substr(0, c.text.size() - kCutMarker.size());
      EXPECT_TRUE(original.starts_with(kept)) << c.name;
      // The cut falls between characters: what follows the kept part starts a character.
      EXPECT_NE(static_cast<unsigned char>(original[kept.size()]) & 0xC0, 0x80) << c.name;
    } else {
      EXPECT_EQ(c.text, original) << c.name;
    }
    ASSERT_TRUE((*w)->AddRow(0, Row{c.text})) << c.name;
    expected.push_back(json::array{json::string(c.text)});
    // Uncut, the writer would have refused it.
    if (c.cut) {
      // The refused row must not use up a row of the sheet: expected gets no entry for it, and the
      // comparison after Save would show a gap.
      const auto refused = (*w)->AddRow(0, Row{original});
      ASSERT_FALSE(refused) << c.name;
      EXPECT_NE(refused.error().Text().find("String exceeds Excel's limit"), std::string::npos) << refused.error().Text();
    }
  }
  ASSERT_TRUE((*w)->Save());
  EXPECT_EQ(Inspect(dir / "long.xls").at(0).at("rows"), expected);
}

// Sheet indexes start at 0, so 1 is already past the only sheet. None of the refused calls spoils
// the writer, since the Save after them still succeeds.
TEST(WorkbookWriter, IndexAndLifecycleErrors) {
  ScratchDir dir;
  auto w = NewExportWorkbook(dir / "export.xls", "S", {"a"});
  ASSERT_TRUE(w);
  auto bad = (*w)->AddRow(1, Row{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid sheet idx: 1");
  bad = (*w)->AddTitleRow(7, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid sheet idx: 7");
  bad = (*w)->AddSheet(Sheet{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "sheet name is empty");
  bad = (*w)->AddSheet(Sheet{"S", {}, {}});
  ASSERT_FALSE(bad);  // names are unique within a workbook
  ASSERT_TRUE((*w)->Save());
  // The three calls run in this order before the loop body starts. Save ends the writer's life, so
  // even a second Save is refused.
  for (const Status& after : {(*w)->AddRow(0, Row{}), (*w)->AddSheet(Sheet{"T", {}, {}}), (*w)->Save()}) {
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().Text(), "please init Excel first");
  }

  // Creating the writer does not touch the target path, so a missing directory shows up only in
  // Save.
  const auto unwritable = NewExportWorkbook(dir / "no/such/dir/x.xls", "S", {});
  ASSERT_TRUE(unwritable);
  const auto saved = (*unwritable)->Save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().Text().find("write workbook " + (dir / "no/such/dir/x.xls").string()), std::string::npos);
}

// Counts the entries of /proc/self/fd, which exists on Linux. The iterator's own descriptor is
// counted too, but it is in both readings and so cancels out.
size_t OpenFiles() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

TEST(WorkbookWriter, AWriterGivenUpOrFailingToSaveLeavesNoFileAndNoDescriptor) {
  ScratchDir dir;
  const size_t before = OpenFiles();
  // The first writer is destroyed at the end of its pass without Save; the second fails in Save
  // because the directory missing does not exist. Both have rows added by then, so there is
  // something to clean up.
  for (const char* path : {"dropped.xls", "missing/failed.xls"}) {
    auto w = NewExportWorkbook(dir / path, "S", {"a"});
    ASSERT_TRUE(w);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE((*w)->AddRow(0, Row{std::string("row"), int64_t{i}}));
    if (std::string(path) != "dropped.xls") {
      ASSERT_FALSE((*w)->Save());
    }
  }
  // Has to come after the loop, when both writers are destroyed and have released what they held.
  EXPECT_EQ(OpenFiles(), before);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(WorkbookWriter, ASheetHoldsAtMostTheFormatsRows) {
  ScratchDir dir;
  auto w = NewExportWorkbook(dir / "full.xls", "S", {"a"});
  ASSERT_TRUE(w);
  const Row row{int64_t{1}};
  // Counting starts at 1 because the title row takes the first of the 1048576 rows. The loop adds
  // 1048575 more, which fills the sheet, and the next AddRow must fail.
  for (uint32_t i = 1; i < bulk::excel::kMaxSheetRows; ++i) ASSERT_TRUE((*w)->AddRow(0, row)) << i;
  const auto full = (*w)->AddRow(0, row);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Text(), "sheet S is full: a sheet holds at most 1048576 rows");
}

}  // namespace
}  // namespace ubff
