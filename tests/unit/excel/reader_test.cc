/*
 * Writes workbooks with openpyxl, as raw XML parts or with the project's own writer, opens them
 * through ImportFile against a YAML template and compares the rows read. Most tests go through the
 * fixture: the workbook is first saved as in.xls, then Open writes the template beside it and
 * opens both, and ReadAll turns the rows into JSON text. Failures come back as error text through
 * the same string, so one comparison serves both outcomes. Other cases check that oversized
 * archives and document type declarations are refused.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>

#include "bulk/excel/import_file.h"
#include "bulk/excel/shared_strings.h"
#include "bulk/excel/writer.h"
#include "bulk/excel/zip_archive.h"
#include "excel_peer.h"

namespace ubff {
namespace {

namespace json = boost::json;
using bulk::excel::DateTime;
using bulk::excel::ImportFile;
using bulk::excel::RowMap;
using bulk::excel::RowMapToJson;
using exceltest::ScratchDir;
using exceltest::WriteRaw;
using exceltest::WriteWithOpenpyxl;

// Male stands twice among the options, at positions 1 and 3, to show that the first position wins.
// The category two asks for two sheets, the second without columns, and twice gives the first and
// third columns the same key.
constexpr const char* kTemplate = R"(
user:
  - sheet_name: 用户
    columns:
      - {key: name, title: 用户名}
      - {key: gender, title: 性别, option: [Unknown, Male, Female, Male]}
      - {key: phone, title: 手机号}
      - {key: birthday, title: 生日}
      - {key: note, title: 备注}
two:
  - sheet_name: 一
    columns: [{key: name}]
  - sheet_name: 二
twice:
  - sheet_name: 一
    columns: [{key: name}, {key: note}, {key: name}]
)";

// Every data row's map as JSON, in order, keys in their order.
Result<std::string> ReadAll(const ImportFile& file) {
  json::array rows;
  // The callback returns success for each row so that reading goes on; an error of the reader
  // itself ends up in s and replaces the rows gathered so far.
  auto s = file.ForEachRow([&](RowMap&& row) -> Status {
    rows.push_back(RowMapToJson(row));
    return {};
  });
  if (!s) return Fail(s.error());
  return json::serialize(rows);
}

// Parsing and serializing again removes the layout of the literals, so results can be compared as
// text. The text keeps the order of keys, which a comparison of JSON objects would ignore.
std::string Normal(const char* json_text) { return json::serialize(json::parse(json_text)); }

class ImportFileTest : public ::testing::Test {
 protected:
  // The workbook must already be in the folder as in.xls. The template is written anew on each
  // call, so a test may call this repeatedly with different workbooks or categories.
  Result<ImportFile> Open(const std::string& category = "user") {
    return ImportFile::Open(dir / "in.xls", dir.Write("t.yaml", kTemplate), category);
  }
  // Opens the workbook and reads its rows as JSON; the error's text on failure.
  std::string OpenAndRead(const std::string& category = "user") {
    auto file = Open(category);
    if (!file) return file.error().Text();
    auto rows = ReadAll(*file);
    return rows ? *rows : rows.error().Text();
  }

  // Built with the fixture, once per test, while the test is already current: the folder takes its
  // name from the running test.
  ScratchDir dir;
};

// Covers how stored types come out: numbers and booleans become text (13812345678, 1.5, TRUE),
// dates become ISO text, and only a text equal to an option becomes a number. Female is at
// position 2 and so gives 2, while Robot is no option and stays as it is.
TEST_F(ImportFileTest, OpenpyxlWorkbookOptionsBlankAndShortRowsDatesAndStoredNumbers) {
  WriteWithOpenpyxl(dir / "in.xls", json::parse(R"([{"name": "用户", "rows": [
      ["用户名", "性别", "手机号", "生日", "备注"],
      ["ann", "Female", 13812345678, {"datetime": "2024-01-02T03:04:05", "format": "yyyy-mm-dd hh:mm:ss"}, "x"],
      [],
      ["bob", "Robot", 1.5],
      ["", "Male", "007", {"datetime": "2024-02-29T00:00:00", "format": "yyyy/m/d"}, true]]}])"));
  auto file = Open();
  ASSERT_TRUE(file) << file.error().Text();
  // The title row is not counted but the empty row between ann and bob is, which makes four. That
  // row arrives with an empty text for each key instead of being skipped, so later rows keep their
  // positions.
  EXPECT_EQ(file->data_rows(), 4u);
  // Options become their first position; a text equal to none stays text.
  EXPECT_EQ(ReadAll(*file).value(), Normal(R"([
      {"name": "ann", "gender": 2, "phone": "13812345678", "birthday": "2024-01-02T03:04:05Z", "note": "x"},
      {"name": "", "gender": "", "phone": "", "birthday": "", "note": ""},
      {"name": "bob", "gender": "Robot", "phone": "1.5", "birthday": "", "note": ""},
      {"name": "", "gender": 1, "phone": "007", "birthday": "2024-02-29T00:00:00Z", "note": "TRUE"}])"));
  // A second reading reads the same.
  EXPECT_EQ(ReadAll(*file).value(), ReadAll(*file).value());
}

// The sheet's own filled cells decide its width and length. With two title cells a row carries two
// keys, and the short row ann gets an empty text for the second. The first row is taken as the
// title row even when it is blank. The sheet is called S although the template says 用户, so a
// different name does not stop the import.
TEST_F(ImportFileTest, NarrowSheetsStyledBlanksAndTitleOnlySheets) {
  struct Case {
    const char* name;
    const char* sheets;
    size_t data_rows;
    const char* rows;
  } cases[] = {
      {"narrower than the template: the missing columns' keys are absent",
       R"([{"name": "S", "rows": [["用户名", "性别"], ["ann"]]}])", 1, R"([{"name": "ann", "gender": ""}])"},
      {"styled blank cells to the right and below neither widen nor lengthen the sheet",
       R"([{"name": "S", "rows": [["用户名"], ["ann"]], "styled_blanks": ["J1", "A9", "Z20"]}])", 1,
       R"([{"name": "ann"}])"},
      {"a title row alone", R"([{"name": "S", "rows": [["用户名", "性别", "手机号", "生日", "备注"]]}])", 0, "[]"},
      {"an empty sheet", R"([{"name": "S"}])", 0, "[]"},
      {"a data row under a blank title row", R"([{"name": "S", "rows": [[], ["ann"]]}])", 1, R"([{"name": "ann"}])"},
  };
  for (const auto& c : cases) {
    WriteWithOpenpyxl(dir / "in.xls", json::parse(c.sheets));
    auto file = Open();
    ASSERT_TRUE(file) << c.name << ": " << file.error().Text();
    EXPECT_EQ(file->data_rows(), c.data_rows) << c.name;
    EXPECT_EQ(ReadAll(*file).value(), Normal(c.rows)) << c.name;
  }
}

// Columns one and three share the key name, so third replaces first. The key keeps the place it
// got from column one, which is why name still comes before note. The titles a, b and c match
// nothing in the template and are accepted.
TEST_F(ImportFileTest, ALaterColumnWithTheSameKeyOverwrites) {
  WriteWithOpenpyxl(dir / "in.xls", json::parse(R"([{"name": "S", "rows": [["a", "b", "c"], ["first", "n", "third"]]}])"));
  EXPECT_EQ(OpenAndRead("twice"), Normal(R"([{"name": "third", "note": "n"}])"));
}

// The error names the first offending cell: F is the sixth column of a sheet allowed five, and H3
// is the eighth cell of the third row. Data rows are checked like the title row, so a stray value
// cannot be dropped unnoticed.
TEST_F(ImportFileTest, RefusesWorkbooksBeyondTheTemplate) {
  struct Case {
    const char* name;
    const char* sheets;
    const char* category;
    const char* error;
  } cases[] = {
      {"a title right of the template", R"([{"name": "S", "rows": [["a", "b", "c", "d", "e", "f"]]}])", "user",
       "sheet S is wider than its template, which has 5 columns: cell F1 is filled"},
      {"a value far right in a data row", R"([{"name": "S", "rows": [["a"], [], ["x", null, null, null, null, null, null, "y"]]}])",
       "user", "sheet S is wider than its template, which has 5 columns: cell H3 is filled"},
      {"fewer sheets than the template", R"([{"name": "S", "rows": [["a"]]}])", "two",
       "the workbook has 1 sheets, fewer than the 2 of the template of two"},
      {"a category missing from the template", R"([{"name": "S"}])", "organization", nullptr},
  };
  for (const auto& c : cases) {
    WriteWithOpenpyxl(dir / "in.xls", json::parse(c.sheets));
    // This message contains the path of the scratch folder, known only at run time, so the table
    // marks the case with a null pointer.
    const std::string error = c.error ? c.error
                                      : "not found category: organization in yaml template: " + (dir / "t.yaml").string();
    EXPECT_EQ(OpenAndRead(c.category), error) << c.name;
  }
  const auto missing = ImportFile::Open(dir / "none.xls", dir.Write("t.yaml", kTemplate), "user");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open workbook " + (dir / "none.xls").string() + ": No such file");
  dir.Write("in.xls", "plain text");
  EXPECT_EQ(OpenAndRead(), "open workbook " + (dir / "in.xls").string() + ": Not a zip archive");
}

// The XML is written by hand to reach forms that openpyxl does not produce here. Phonetic text is
// left out of a rich string, so an and n give ann. Serial 45293.5 is noon on 2024-01-02, and
// serial 0 is 1904-01-01 in the 1904 system. Where row 5 follows row 2, rows 3 and 4 are filled in
// as empty. XFE1 is one column past XFD, the last one.
TEST_F(ImportFileTest, PartsAsOtherWritersLayThemOut) {
  struct Case {
    const char* name;
    const char* layout;
    const char* rows;
  } cases[] = {
      {"inline and rich strings, relative targets, boolean, ISO date and date-styled cells",
       R"({"relative_targets": true, "strings": ["Male"], "sheet":
         "<row r='1'><c r='A1' t='inlineStr'><is><t>t</t></is></c></row><row r='2'><c r='A2' t='inlineStr'><is><r><t>an</t></r><r><t>n</t></r><rPh><t>phonetic</t></rPh></is></c><c r='B2' t='s'><v>0</v></c><c r='C2' t='b'><v>1</v></c><c r='D2' t='d'><v>2024-01-02T03:04:05Z</v></c><c r='E2' s='1'><v>45293.5</v></c></row>"})",
       R"([{"name": "ann", "gender": 1, "phone": "TRUE", "birthday": "2024-01-02T03:04:05Z", "note": "2024-01-02T12:00:00Z"}])"},
      {"days counted from 1904",
       R"({"date1904": true, "sheet": "<row r='1'><c r='A1'><v>1</v></c></row><row r='2'><c r='A2' s='1'><v>0</v></c></row>"})",
       R"([{"name": "1904-01-01T00:00:00Z"}])"},
      {"rows and cells without references follow each other",
       R"({"sheet": "<row><c><v>1</v></c></row><row><c><v>5</v></c><c><v>6</v></c></row><row r='5'><c><v>7</v></c></row>"})",
       R"([{"name": "5", "gender": "6"}, {"name": "", "gender": ""}, {"name": "", "gender": ""}, {"name": "7", "gender": ""}])"},
      {"a row past the last", R"({"sheet": "<row r='1048577'><c r='A1048577'><v>1</v></c></row>"})",
       "sheet S1 uses rows past row 1048576, the most a sheet holds"},
      {"rows out of order", R"({"sheet": "<row r='3'><c><v>1</v></c></row><row r='2'><c><v>1</v></c></row>"})",
       "sheet S1 has its rows out of order: row 2 after row 3"},
      {"a shared string the workbook lacks", R"({"sheet": "<row r='1'><c r='B1' t='s'><v>4</v></c></row>"})",
       "sheet S1: cell B1 names the shared string 4, which the workbook lacks"},
      {"a cell reference past the last column", R"({"sheet": "<row r='1'><c r='XFE1'><v>1</v></c></row>"})",
       "sheet S1 has a cell with the invalid reference XFE1 in row 1"},
      {"broken XML", R"({"sheet": "<row r='1'><c><v>1</c></row>"})",
       "part xl/worksheets/sheet1.xml is no well-formed XML: mismatched tag at line 1"},
  };
  for (const auto& c : cases) {
    WriteRaw(dir / "in.xls", json::parse(c.layout));
    // Expected rows start with a bracket and are normalized; anything else is an error message and
    // is compared as it stands.
    const std::string expected = c.rows[0] == '[' ? Normal(c.rows) : c.rows;
    EXPECT_EQ(OpenAndRead(), expected) << c.name;
  }
}

TEST_F(ImportFileTest, RefusesAnArchiveThatInflatesPastItsBudget) {
  // Some 260 KB of archive holding a 257 MiB sheet, its size declared truly or as 1 KiB.
  for (const bool understate : {false, true}) {
    // The padding is 257 << 20 = 269484032 bytes, 1 MiB over the limit of 268435456. With
    // understate set the archive declares a small size, so the refusal cannot rest on the declared
    // size alone.
    json::object layout{{"sheet", "<row r='1'><c><v>1</v></c></row>"}, {"padding", 257 << 20}, {"understate", understate}};
    WriteRaw(dir / "in.xls", layout);
    // Shows that the archive itself is small, so the refusal comes from what it inflates to and
    // not from its size on disk.
    EXPECT_LT(std::filesystem::file_size(dir / "in.xls"), 1u << 20);
    EXPECT_EQ(OpenAndRead(), "workbook refused: its contents inflate past 268435456 bytes (256 MiB)") << understate;
  }
}

// The 100 MB of expanded text would stay below the 256 MiB budget, so the budget alone would not
// stop it. The declaration itself is refused, even where no entity is defined or used, as in the
// last case.
TEST_F(ImportFileTest, RefusesAnyDtd) {
  // An entity of 1,000 characters used 100,000 times in some 300 KB of XML: 100 MB of text.
  const std::string entity = "<!DOCTYPE root [<!ENTITY e \"" + std::string(1000, 'x') + "\">]>";
  struct Case {
    const char* name;
    json::object dtd;
    const char* part;
  } cases[] = {
      {"an entity used in a shared string", {{"part", "strings"}, {"decl", entity}, {"uses", 100000}}, "xl/sharedStrings.xml"},
      {"an entity used in a cell", {{"part", "sheet"}, {"decl", entity}, {"uses", 100000}}, "xl/worksheets/sheet1.xml"},
      {"a document type alone", {{"part", "sheet"}, {"decl", "<!DOCTYPE worksheet SYSTEM \"sheet.dtd\">"}},
       "xl/worksheets/sheet1.xml"},
  };
  for (const auto& c : cases) {
    WriteRaw(dir / "in.xls", json::object{{"strings", json::array{"a"}}, {"dtd", c.dtd}});
    EXPECT_EQ(OpenAndRead(), fmt::format("workbook refused: part {} declares a DTD or entities, which spreadsheet "
                                         "files never carry",
                                         c.part))
        << c.name;
  }
}

// What a part's XML parser hands on counts against the budget beside the bytes inflated.
TEST(SharedStrings, TheirTextCountsAgainstTheBudget) {
  ScratchDir dir;
  WriteRaw(dir / "in.xls", json::parse(R"({"strings": ["first", "second"]})"));
  auto archive = bulk::excel::ZipArchive::Open(dir / "in.xls");
  ASSERT_TRUE(archive);
  const std::string part = "xl/sharedStrings.xml";
  // The size of the part is measured by reading it to the end, where Read returns 0. This way the
  // exact budget below does not depend on how the script lays out the XML.
  uint64_t inflated = 0;
  {
    bulk::excel::InflateBudget unbounded{bulk::excel::kWorkbookInflateBudget};
    auto entry = (*archive)->OpenEntry(part, unbounded);
    ASSERT_TRUE(entry);
    char buf[4096];
    for (size_t n; (n = entry->Read(buf, sizeof buf).value()) > 0;) inflated += n;
  }
  const uint64_t text = std::string("firstsecond").size();
  // The two strings have 5 + 6 = 11 characters, so this budget covers the inflated bytes plus 11
  // and must end at exactly 0. One byte less has to fail, which pins the limit from both sides.
  bulk::excel::InflateBudget enough{inflated + text};
  auto strings = bulk::excel::SharedStrings::Read(**archive, part, enough);
  ASSERT_TRUE(strings) << strings.error().Text();
  EXPECT_EQ(strings->At(1), "second");
  EXPECT_EQ(enough.left, 0u);

  bulk::excel::InflateBudget short_by_one{inflated + text - 1};
  auto refused = bulk::excel::SharedStrings::Read(**archive, part, short_by_one);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), bulk::excel::InflateBudgetExceeded().Text());
}

// The error of the callback is handed back unchanged and no further row is delivered: after a and
// b the row c is never seen. The title t is not passed to the callback either.
TEST_F(ImportFileTest, ReadingStopsAtTheFirstErrorOfTheCaller) {
  WriteWithOpenpyxl(dir / "in.xls", json::parse(R"([{"name": "S", "rows": [["t"], ["a"], ["b"], ["c"]]}])"));
  auto file = Open();
  ASSERT_TRUE(file);
  std::vector<std::string> seen;
  const auto s = file->ForEachRow([&](RowMap&& row) -> Status {
    seen.push_back(std::get<std::string>(row[0].second));
    if (seen.size() == 2) return Fail(Error::Plain("stop here"));
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "stop here");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// Ties writer and reader together: the export puts the titles in row 1, AddRow appends below them,
// and the file can be read only after Save. An empty cell (monostate) comes back as an empty text,
// and Male turns into its option position 1.
TEST_F(ImportFileTest, ReadsBackAnExportWorkbookOfOurOwn) {
  auto w = bulk::excel::NewExportWorkbook(dir / "in.xls", "用户", {"用户名", "性别", "手机号", "生日", "备注"});
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->AddRow(0, {std::string("ann"), std::string("Male"), int64_t{13812345678}, DateTime{1704164645, 0}, false}));
  ASSERT_TRUE((*w)->AddRow(0, {std::string("bob"), std::monostate{}, 2.5, DateTime{0, 0}, true}));
  ASSERT_TRUE((*w)->Save());
  EXPECT_EQ(OpenAndRead(), Normal(R"([
      {"name": "ann", "gender": 1, "phone": "13812345678", "birthday": "2024-01-02T03:04:05Z", "note": "FALSE"},
      {"name": "bob", "gender": "", "phone": "2.5", "birthday": "1970-01-01T00:00:00Z", "note": "TRUE"}])"));
}

}  // namespace
}  // namespace ubff
