// openpyxl, the independent reader and writer, run on workbook bytes: what it reads, as JSON
// [{"name": sheet name, "rows": [[cell, ...], ...]}] with date-times as "YYYY-MM-DD HH:MM:SS",
// and a workbook filled in with it as a person would in a spreadsheet program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ubff::testsupport {

namespace detail {

// Runs `script` with the system interpreter (Debian's openpyxl works with it only) on a copy of
// `bytes` in book.xlsx and `arg`; its standard output, and the workbook as the script left it.
inline std::pair<std::string, std::string> RunOpenpyxl(const char* script, const std::string& bytes, const std::string& arg) {
  const auto dir = std::filesystem::temp_directory_path() / ("ubff-workbook-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "run.py") << script;
  std::ofstream(dir / "book.xlsx", std::ios::binary) << bytes;
  std::ofstream(dir / "arg.json") << arg;
  FILE* p = ::popen(("/usr/bin/python3 " + (dir / "run.py").string() + " " + (dir / "book.xlsx").string() + " " +
                     (dir / "arg.json").string())
                        .c_str(),
                    "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  std::ifstream in(dir / "book.xlsx", std::ios::binary);
  std::string book((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  return {std::move(out), std::move(book)};
}

}  // namespace detail

inline boost::json::value ReadWorkbook(const std::string& bytes) {
  static constexpr const char* kScript = R"(
import datetime, json, sys, openpyxl
book = openpyxl.load_workbook(open(sys.argv[1], "rb"))  # a file object: our names end in .xls
def value(v):
    return v.isoformat(sep=" ") if isinstance(v, datetime.datetime) else v
print(json.dumps([{"name": ws.title, "rows": [[value(v) for v in row] for row in ws.iter_rows(values_only=True)]}
                  for ws in book.worksheets], ensure_ascii=False))
)";
  auto [out, _] = detail::RunOpenpyxl(kScript, bytes, "");
  return out.empty() ? boost::json::value(nullptr) : boost::json::parse(out);
}

// The workbook with `rows_json` (a JSON list of rows, each a list of cell values) appended to its
// first sheet.
inline std::string FillWorkbook(const std::string& bytes, const std::string& rows_json) {
  static constexpr const char* kScript = R"(
import json, sys, openpyxl
book = openpyxl.load_workbook(open(sys.argv[1], "rb"))
for row in json.load(open(sys.argv[2])):
    book.worksheets[0].append(row)
book.save(sys.argv[1])
)";
  return detail::RunOpenpyxl(kScript, bytes, rows_json).second;
}

}  // namespace ubff::testsupport
