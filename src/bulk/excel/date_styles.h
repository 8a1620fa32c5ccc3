// Which cell styles of a workbook show a date or a time: a number in such a cell is a date-time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bulk/excel/zip_archive.h"

namespace ubff::bulk::excel {

class DateStyles {
 public:
  // The styles of `part` ("" reads as a workbook without styles).
  static Result<DateStyles> Read(const ZipArchive& archive, const std::string& part, InflateBudget& budget);

  bool IsDate(size_t style) const { return style < date_.size() && date_[style]; }

 private:
  std::vector<bool> date_;  // per cell format (<xf> of <cellXfs>), in order
};

// Whether a number format code shows a date or a time ("yyyy-mm-dd", "h:mm", "[$-F800]dddd"),
// rather than a number ("0.00", "#,##0", "General").
bool IsDateFormatCode(std::string_view code);

}  // namespace ubff::bulk::excel
