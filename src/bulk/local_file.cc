/*
 * Ties a workbook's path to the lifetime of an object: the constructor only composes a relative
 * name, and the destructor deletes the file found there.
 */
#include "bulk/local_file.h"

#include <fmt/format.h>

#include <system_error>

#include "base/encoding.h"

namespace ubff::bulk {

LocalWorkbook::LocalWorkbook(std::string_view kind, std::string_view category, int64_t second)
    : path_(fmt::format("{}-{}-{}-{}.xls", kind, category, second, NewUuid())) {}

LocalWorkbook::~LocalWorkbook() {
  std::error_code ignored;
  // This overload reports through the error code instead of throwing, and a file that was never
  // created is not an error.
  std::filesystem::remove(path_, ignored);
}

std::string WorkbookName(std::string_view kind, std::string_view category, int64_t second) {
  return fmt::format("{}-{}-{}.xls", kind, category, second);
}

}  // namespace ubff::bulk
