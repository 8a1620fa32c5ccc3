// What the workbook tests share: a scratch folder per test, and what openpyxl reads and writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/openpyxl.h"

namespace ubff::exceltest {

// A fresh folder for the running test, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("ubff-excel-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

  // Writes `text` to a file of the folder and returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

// What openpyxl reads from the workbook (see inspect_workbook.py).
inline boost::json::value Inspect(const std::filesystem::path& workbook) {
  return boost::json::parse(testsupport::RunWorkbookScript("inspect_workbook.py", {workbook.string()}));
}

// Writes a workbook with openpyxl (see write_workbook.py).
inline void WriteWithOpenpyxl(const std::filesystem::path& workbook, const boost::json::value& sheets) {
  testsupport::RunWorkbookScript("write_workbook.py", {workbook.string(), boost::json::serialize(sheets)});
}

// Writes a workbook part by part (see raw_workbook.py).
inline void WriteRaw(const std::filesystem::path& workbook, const boost::json::value& layout) {
  testsupport::RunWorkbookScript("raw_workbook.py", {workbook.string(), boost::json::serialize(layout)});
}

}  // namespace ubff::exceltest
