/*
 * Opens a workbook as a read-only zip and hands out its entries as streams that charge what they
 * inflate to a budget. OpenEntry turns a part away early when its declared size is too big;
 * ZipEntry::Read does the real counting. An entry keeps a reference to the caller's budget, which
 * must therefore outlive it.
 */
#include "bulk/excel/zip_archive.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <utility>

namespace ubff::bulk::excel {

Error InflateBudgetExceeded() {
  return Error::Plain(fmt::format("workbook refused: its contents inflate past {} bytes ({} MiB)", kWorkbookInflateBudget,
                                  kWorkbookInflateBudget >> 20));
}

Result<std::shared_ptr<const ZipArchive>> ZipArchive::Open(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    // Without an archive to ask, the text has to come from an error object built from the code; it
    // is copied into the message before zip_error_fini releases it.
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    auto e = Error::Plain(fmt::format("open workbook {}: {}", path.string(), zip_error_strerror(&err)));
    zip_error_fini(&err);
    return Fail(std::move(e));
  }
  return std::shared_ptr<const ZipArchive>(new ZipArchive(archive, path.string()));
}

ZipArchive::~ZipArchive() { zip_discard(archive_); }

bool ZipArchive::Has(std::string_view name) const {
  return zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_NOCASE) >= 0;
}

Result<ZipEntry> ZipArchive::OpenEntry(std::string_view name, InflateBudget& budget) const {
  const std::string n(name);
  const zip_int64_t index = zip_name_locate(archive_, n.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return Fail(Error::Plain(fmt::format("workbook {} has no part {}", path_, n)));
  zip_stat_t st;
  // A size that the directory leaves out or understates passes this test and is caught by the
  // counting in Read.
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > budget.left)
    return Fail(InflateBudgetExceeded());
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (!file) return Fail(Error::Plain(fmt::format("read part {} of workbook {}: {}", n, path_, zip_strerror(archive_))));
  return ZipEntry(file, n, budget);
}

// Leaves null behind, so that only one of the two entries closes the handle.
ZipEntry::ZipEntry(ZipEntry&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), name_(std::move(other.name_)), budget_(other.budget_) {}

ZipEntry::~ZipEntry() {
  if (file_) zip_fclose(file_);
}

Result<size_t> ZipEntry::Read(char* out, size_t capacity) {
  // One byte more than the budget allows tells a part that reaches the limit from one past it.
  const zip_uint64_t want = std::min<zip_uint64_t>(capacity, budget_.left + 1);
  // With 10 bytes left, 11 may be asked for: getting 10 leaves 0, getting 11 is an error. With 0
  // left one byte is still asked for, so a part that is finished reports its end.
  const zip_int64_t n = zip_fread(file_, out, want);
  if (n < 0) return Fail(Error::Plain(fmt::format("read part {}: {}", name_, zip_file_strerror(file_))));
  if (static_cast<uint64_t>(n) > budget_.left) return Fail(InflateBudgetExceeded());
  budget_.left -= static_cast<uint64_t>(n);
  return static_cast<size_t>(n);
}

}  // namespace ubff::bulk::excel
