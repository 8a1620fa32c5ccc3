/*
 * Fills one LocaleBundle in three passes; a later message replaces an earlier one, so the order of
 * passes, and of files within each, decides which text wins. LoadEmbedded rethrows a failure with
 * the file's name, leaving LoadLocales to choose whether it is fatal. For files on disk,
 * ScanDirectory collects and LoadLanguageFile logs a failure and returns, so one bad file does not
 * stop the rest.
 */
#include "base/locale_loader.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/embedded.h"
#include "base/log.h"

namespace ubff::i18n {
namespace {

namespace fs = std::filesystem;

// Sorts a copy, as the span's elements are const; with distinct names the load order no longer
// depends on how the set lists its files.
std::vector<EmbeddedFile> ByName(std::span<const EmbeddedFile> files) {
  std::vector<EmbeddedFile> sorted(files.begin(), files.end());
  std::ranges::sort(sorted, {}, &EmbeddedFile::name);
  return sorted;
}

// Loads one embedded file; the error names the file.
void LoadEmbedded(LocaleBundle& bundle, const EmbeddedFile& file) {
  try {
    bundle.Load(file.name, file.data);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("load locale file {:?} failed: {}", file.name, e.what()));
  }
  logging::Info("load locale file succeed", {{"filename", std::string(file.name)}});
}

std::string ReadFile(const fs::path& path) {
  // This test follows links: a link to a regular file is read, one to a directory ends here.
  if (!fs::is_regular_file(path)) throw std::runtime_error("not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the file");
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read the file");
  return content;
}

void LoadLanguageFile(LocaleBundle& bundle, const fs::path& path) {
  const std::string filename = path.string();
  logging::Info("found language file, try load ...", {{"filename", filename}});
  try {
    // Load takes the language from the bare name, so the directories are stripped; ReadFile runs
    // inside the try so that its errors are logged too.
    bundle.Load(path.filename().string(), ReadFile(path));
  } catch (const std::exception& e) {
    logging::Error("load language file failed", {{"filename", filename}, {"error", e.what()}});
    return;
  }
  logging::Info("load language file succeed", {{"filename", filename}});
}

void WarnScanFailed(const fs::path& path, const std::error_code& ec) {
  logging::Warn("[ignored]scan language file failed", {{"error", fmt::format("{}: {}", path.string(), ec.message())}});
}

// Walks the tree in name order, so that of two files defining the same message the later name wins.
// Symbolic links to directories are not followed.
void ScanDirectory(LocaleBundle& bundle, const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return WarnScanFailed(dir, ec);
  std::vector<fs::directory_entry> entries;
  while (it != fs::directory_iterator()) {
    entries.push_back(*it);
    // A failed step ends the listing, but the entries collected so far are still loaded.
    if (it.increment(ec); ec) {
      WarnScanFailed(dir, ec);
      break;
    }
  }
  // Files and subdirectories sort together: a/locale.en.toml loads first, then locale.en.toml,
  // then z/locale.en.toml, whose texts win.
  std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return e.path().filename(); });

  for (const auto& entry : entries) {
    // Reports a link as a link, so a cycle of directory links cannot recurse forever.
    const auto status = entry.symlink_status(ec);
    if (ec) {
      WarnScanFailed(entry.path(), ec);
      continue;
    }
    if (fs::is_directory(status)) {
      ScanDirectory(bundle, entry.path());
      continue;
    }
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("locale.") || !name.ends_with(".toml")) {
      logging::Warn("[ignored]scan language file is not language]", {{"filename", name}});
      continue;
    }
    LoadLanguageFile(bundle, entry.path());
  }
}

}  // namespace

LocaleBundle LoadLocales(const fs::path& languages_dir) {
  LocaleBundle bundle;
  // Outside any try: a failure here leaves LoadLocales and no bundle is returned.
  for (const auto& file : ByName(FrameworkLocaleFiles())) LoadEmbedded(bundle, file);

  std::error_code ec;
  // With an error code, a failed check counts as absent and does not throw.
  if (fs::exists(languages_dir, ec)) {
    logging::Info("found language file directory exists, scan files ...", {{"directory", languages_dir.string()}});
    ScanDirectory(bundle, languages_dir);
  }

  // The system's own set is the only outer set.
  logging::Info("found language outer fs load ...", {{"count", "1"}});
  // The try encloses the whole loop: the first failing file ends this pass, while those loaded
  // before it stay in the bundle.
  try {
    for (const auto& file : ByName(SystemLocaleFiles())) LoadEmbedded(bundle, file);
  } catch (const std::exception& e) {
    logging::Error("load outer entries failed", {{"error", e.what()}});
  }

  logging::Info("now application has this languages", {{"languages", fmt::format("[{}]", fmt::join(bundle.Languages(), " "))}});
  return bundle;
}

}  // namespace ubff::i18n
