/*
 * Searches a small constant table by exact, case-sensitive comparison, so "User" gets the empty
 * view.
 */
#include "bulk/excel/categories.h"

#include <array>
#include <utility>

namespace ubff::bulk {

std::string_view CategoryName(std::string_view category) {
  // The views point to string literals, so a returned name stays valid after the call.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNames{{
      {"user", "用户"},
      {"organization", "组织"},
      {"user_permission", "用户权限"},
      {"user_log", "用户操作日志"},
      {"admin_log", "管理操作员日志"},
      {"api_log", "API日志"},
  }};
  for (const auto& [key, name] : kNames)
    if (key == category) return name;
  return {};
}

bool IsImportCategory(std::string_view category) { return category == "user" || category == "organization"; }

}  // namespace ubff::bulk
