// A workbook's zip archive opened for reading, whose entries are inflated in chunks against a
// budget of inflated bytes: a small archive cannot make the reader inflate more than the budget
// allows, whatever sizes its directory declares.
// Thread safety: one flow of control at a time (several entries may be open at once).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct zip;
struct zip_file;

namespace ubff::bulk::excel {

// The most bytes the reader takes from one workbook for one reading: what it inflates of its parts
// (relationships, workbook, styles, shared strings) and of the sheet read, and the text the XML
// parser hands on from them, together. 256 MiB is some 150,000 rows of 27 filled columns; a zip
// bomb stops here.
inline constexpr uint64_t kWorkbookInflateBudget = uint64_t{256} << 20;

// What may still be inflated, or handed on as text. Shared by every entry read for one purpose.
struct InflateBudget {
  uint64_t left;
};

class ZipEntry;

class ZipArchive {
 public:
  static Result<std::shared_ptr<const ZipArchive>> Open(const std::filesystem::path& path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool Has(std::string_view name) const;
  // Opens entry `name` (matched without regard to case, as part names are); refused at once when
  // its declared size is past what the budget has left.
  Result<ZipEntry> OpenEntry(std::string_view name, InflateBudget& budget) const;

 private:
  explicit ZipArchive(zip* archive, std::string path) : archive_(archive), path_(std::move(path)) {}
  zip* archive_;
  std::string path_;
};

class ZipEntry {
 public:
  ZipEntry(ZipEntry&& other) noexcept;
  ZipEntry& operator=(ZipEntry&&) = delete;
  ~ZipEntry();
  // Up to `capacity` inflated bytes; 0 at the end. Counts every byte against the budget.
  Result<size_t> Read(char* out, size_t capacity);
  const std::string& name() const { return name_; }

 private:
  friend class ZipArchive;
  ZipEntry(zip_file* file, std::string name, InflateBudget& budget) : file_(file), name_(std::move(name)), budget_(budget) {}
  zip_file* file_;
  std::string name_;
  InflateBudget& budget_;
};

// The error of an archive that inflates past its budget.
Error InflateBudgetExceeded();

}  // namespace ubff::bulk::excel
