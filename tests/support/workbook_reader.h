// openpyxl, the independent reader, run on workbook bytes: what it sees, as JSON
// [{"name": sheet name, "rows": [[cell, ...], ...]}], date-times as "YYYY-MM-DD HH:MM:SS".
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace ubff::testsupport {

inline boost::json::value ReadWorkbook(const std::string& bytes) {
  static constexpr const char* kScript = R"(
import datetime, json, sys, openpyxl
book = openpyxl.load_workbook(open(sys.argv[1], "rb"))  # a file object: our names end in .xls
def value(v):
    return v.isoformat(sep=" ") if isinstance(v, datetime.datetime) else v
print(json.dumps([{"name": ws.title, "rows": [[value(v) for v in row] for row in ws.iter_rows(values_only=True)]}
                  for ws in book.worksheets], ensure_ascii=False))
)";
  const auto dir = std::filesystem::temp_directory_path() / ("ubff-workbook-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "read.py") << kScript;
  std::ofstream(dir / "book.xlsx", std::ios::binary) << bytes;
  // Debian's openpyxl works with the system interpreter only.
  FILE* p = ::popen(("/usr/bin/python3 " + (dir / "read.py").string() + " " + (dir / "book.xlsx").string()).c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  std::filesystem::remove_all(dir);
  return out.empty() ? boost::json::value(nullptr) : boost::json::parse(out);
}

}  // namespace ubff::testsupport
