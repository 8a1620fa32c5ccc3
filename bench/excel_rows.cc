// Writes or reads a workbook of N rows of 27 filled columns and prints the peak memory, to see
// that neither grows with the rows:
//   bench_excel_rows write <rows> <file>        (an export-style workbook, every text distinct)
//   bench_excel_rows read <file> <template.yaml> (the import reader; category "bench")
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "bulk/excel/import_file.h"
#include "bulk/excel/writer.h"

namespace ubff {
namespace {

// Both modes share this width: Write fills kColumns - 2 text cells plus one integer and one
// date-time, and Read lists the keys k0 to k26 in its template. A workbook written with another
// value no longer matches what Read describes.
constexpr int kColumns = 27;

// Takes the VmHWM line of Linux's /proc, the highest resident memory the process has reached so
// far. Cutting the six characters of the label leaves the padding and the unit, so main prints no
// space before it. Gives "?" where the file or the line is absent.
std::string PeakRss() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  return "?";
}

int Write(long rows, const std::string& path) {
  std::vector<std::string> titles;
  for (int c = 0; c < kColumns; ++c) titles.push_back("title " + std::to_string(c));
  auto w = bulk::excel::NewExportWorkbook(path, "bench", titles);
  // The comma expression prints the error and then yields 1, which becomes the exit code.
  if (!w) return std::cerr << w.error().Text() << "\n", 1;
  for (long r = 0; r < rows; ++r) {
    bulk::excel::Row row;
    for (int c = 0; c < kColumns - 2; ++c) row.emplace_back("user " + std::to_string(r) + " column " + std::to_string(c));
    row.emplace_back(static_cast<int64_t>(r));
    row.emplace_back(bulk::excel::DateTime{1700000000 + r, 0});
    if (auto s = (*w)->AddRow(0, row); !s) return std::cerr << s.error().Text() << "\n", 1;
  }
  if (auto s = (*w)->Save(); !s) return std::cerr << s.error().Text() << "\n", 1;
  return 0;
}

// The template file is an output here: whatever stood at that path is overwritten.
int Read(const std::string& path, const std::string& yaml) {
  {
    // The enclosing block closes the stream, so the template is flushed to disk before Open reads
    // it.
    std::ofstream out(yaml);
    out << "bench:\n  - sheet_name: bench\n    columns:\n";
    for (int c = 0; c < kColumns; ++c) out << "      - {key: k" << c << "}\n";
  }
  auto file = bulk::excel::ImportFile::Open(path, yaml, "bench");
  if (!file) return std::cerr << file.error().Text() << "\n", 1;
  size_t rows = 0, bytes = 0;
  auto s = file->ForEachRow([&](bulk::excel::RowMap&& row) -> Status {
    ++rows;
    // Only text cells add to the byte count; touching each value also shows that the rows were
    // really decoded.
    for (const auto& [k, v] : row)
      if (const auto* t = std::get_if<std::string>(&v)) bytes += t->size();
    return {};
  });
  if (!s) return std::cerr << s.error().Text() << "\n", 1;
  std::cout << "rows " << rows << " of " << file->data_rows() << ", text bytes " << bytes << "\n";
  return 0;
}

}  // namespace
}  // namespace ubff

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto start = std::chrono::steady_clock::now();
  // Stays 2 when the arguments fit neither mode; the timing line is printed only for 0.
  int rc = 2;
  if (mode == "write" && argc == 4) rc = ubff::Write(std::stol(argv[2]), argv[3]);
  else if (mode == "read" && argc == 4) rc = ubff::Read(argv[2], argv[3]);
  else std::cerr << "usage: bench_excel_rows write <rows> <file> | read <file> <template.yaml>\n";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (rc == 0) std::cout << mode << ": " << ms << " ms, peak RSS" << ubff::PeakRss() << "\n";
  return rc;
}
