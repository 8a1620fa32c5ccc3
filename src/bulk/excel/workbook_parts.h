// Where a workbook keeps its parts: the sheets in workbook order, the shared strings and the
// styles, found through the package's relationships (relative or absolute targets alike).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "bulk/excel/zip_archive.h"

namespace ubff::bulk::excel {

struct WorkbookParts {
  struct SheetPart {
    std::string name;  // as the workbook names it
    std::string part;  // the zip entry
  };
  std::vector<SheetPart> sheets;
  std::string shared_strings;  // "" when the workbook has none
  std::string styles;          // "" when the workbook has none
  bool date1904 = false;       // days are counted from 1904 instead of 1900
};

Result<WorkbookParts> ReadWorkbookParts(const ZipArchive& archive, InflateBudget& budget);

}  // namespace ubff::bulk::excel
