// Data files compiled into the executable, so that it needs none at run time.
#pragma once

#include <span>
#include <string_view>

namespace ubff {

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// The locale message sets: the framework's and the system's own (each in file-name order).
std::span<const EmbeddedFile> FrameworkLocaleFiles();
std::span<const EmbeddedFile> SystemLocaleFiles();
// The uap-core User-Agent rules (regexes.yaml), for device classification.
std::span<const EmbeddedFile> UapCoreRegexes();

}  // namespace ubff
