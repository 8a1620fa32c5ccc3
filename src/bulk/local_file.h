// Workbooks written or read in the working directory. Each gets a name of its own (kind, category,
// second and a random part), so that builds of the same category within one second never share a
// file, and is removed when its owner is done with it, however that ends. The file service gets
// the plain name users know ("export-user-1700000000.xls").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ubff::bulk {

class LocalWorkbook {
 public:
  // "<kind>-<category>-<second>-<random>.xls" in the working directory; nothing is created yet.
  // `category` must be one of the known categories (it becomes part of a path).
  LocalWorkbook(std::string_view kind, std::string_view category, int64_t second);
  // Removes the file if it was written.
  ~LocalWorkbook();
  LocalWorkbook(const LocalWorkbook&) = delete;
  LocalWorkbook& operator=(const LocalWorkbook&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The name a workbook goes to the file service under: "<kind>-<category>-<second>.xls".
std::string WorkbookName(std::string_view kind, std::string_view category, int64_t second);

}  // namespace ubff::bulk
