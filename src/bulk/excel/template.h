// The YAML template file: per category, the sheets and columns of its import workbook.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bulk/excel/types.h"

namespace ubff::bulk::excel {

// The category's template sheets, in file order. The file is read afresh on every call, so that
// edits take effect without a restart. A category missing from the file gives "not found
// category: ..."; one without sheets, or whose first sheet has no name, "invalid category: ...".
Result<std::vector<Sheet>> ReadTemplate(const std::string& yaml_path, std::string_view category);

}  // namespace ubff::bulk::excel
