// A workbook's shared strings, kept compactly: one buffer of all texts and the offset where each
// one ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bulk/excel/zip_archive.h"

namespace ubff::bulk::excel {

class SharedStrings {
 public:
  // The strings of `part` ("" reads as a workbook without shared strings).
  static Result<SharedStrings> Read(const ZipArchive& archive, const std::string& part, InflateBudget& budget);

  // String number `index`; nullopt when there is none.
  std::optional<std::string_view> At(size_t index) const;
  size_t size() const { return ends_.size(); }

  void Append(std::string_view text);

 private:
  std::string texts_;
  std::vector<uint64_t> ends_;
};

}  // namespace ubff::bulk::excel
