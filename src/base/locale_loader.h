// Start-up loading of the message files into a bundle, with its log lines.
#pragma once

#include <filesystem>

#include "base/locale_bundle.h"

namespace ubff::i18n {

// Loads, in this order: the framework's embedded set, the message files found under
// `languages_dir` (when it exists), and the system's own embedded set last, so that its texts
// replace any other for the same identifier and language. Broken directory files and a broken
// system set are logged and skipped; a broken framework set throws std::runtime_error.
LocaleBundle LoadLocales(const std::filesystem::path& languages_dir);

}  // namespace ubff::i18n
