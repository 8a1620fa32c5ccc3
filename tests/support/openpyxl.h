// openpyxl, the independent reader and writer of workbooks, and the other workbook scripts in
// tests/support/workbook_scripts/, run with the system interpreter (Debian's openpyxl works with it only).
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
#include <vector>

namespace ubff::testsupport {

// Runs tests/support/workbook_scripts/<script> with `args`; its standard output. A failing run fails the test.
inline std::string RunWorkbookScript(const std::string& script, const std::vector<std::string>& args) {
  const auto quote = [](const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  std::string cmd = "/usr/bin/python3 " + quote(std::string(SOURCE_DIR) + "/tests/support/workbook_scripts/" + script);
  for (const auto& a : args) cmd += " " + quote(a);
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

namespace detail {

// Workbook bytes in a file of this process's own for the scripts, and back.
class WorkbookFile {
 public:
  explicit WorkbookFile(const std::string& bytes)
      : dir_(std::filesystem::temp_directory_path() / ("ubff-workbook-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    std::ofstream(path(), std::ios::binary) << bytes;
  }
  ~WorkbookFile() { std::filesystem::remove_all(dir_); }
  WorkbookFile(const WorkbookFile&) = delete;
  WorkbookFile& operator=(const WorkbookFile&) = delete;

  std::string path() const { return (dir_ / "book.xlsx").string(); }
  std::string Put(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  std::string Bytes() const {
    std::ifstream in(path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace detail

// What openpyxl reads (see read_workbook.py); null when it reads nothing.
inline boost::json::value ReadWorkbook(const std::string& bytes) {
  detail::WorkbookFile book(bytes);
  const std::string out = RunWorkbookScript("read_workbook.py", {book.path()});
  return out.empty() ? boost::json::value(nullptr) : boost::json::parse(out);
}

// The workbook with `rows_json` (a JSON list of rows, each a list of cell values) appended to its
// first sheet.
inline std::string FillWorkbook(const std::string& bytes, const std::string& rows_json) {
  detail::WorkbookFile book(bytes);
  RunWorkbookScript("fill_workbook.py", {book.path(), book.Put("rows.json", rows_json)});
  return book.Bytes();
}

}  // namespace ubff::testsupport
