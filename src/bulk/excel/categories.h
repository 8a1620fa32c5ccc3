// The import and export categories and the names users see for them.
#pragma once

#include <string_view>

namespace ubff::bulk {

// The display name of a category ("用户" for "user"); "" for a category the system does not know.
std::string_view CategoryName(std::string_view category);

// Whether a category has import templates and imports: "user" and "organization".
bool IsImportCategory(std::string_view category);

}  // namespace ubff::bulk
