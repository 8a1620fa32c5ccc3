/*
 * Reads the process's CPU time, memory, threads, descriptors and start time from /proc and returns
 * them as ready metric families. Collect calls the small readers below, converts clock ticks to
 * seconds and pages to bytes, and wraps each value with One. Nothing is kept between calls. A file
 * that cannot be opened yields zeros rather than an error.
 */
#include "metrics/process.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <iterator>
#include <sstream>
#include <string>

namespace ubff::metrics {
namespace {

// The fields of /proc/self/stat we read, numbered as proc(5) numbers them.
struct Stat {
  double utime_ticks = 0;     // 14
  double stime_ticks = 0;     // 15
  double threads = 0;         // 20
  double start_ticks = 0;     // 22: since boot
  double virtual_bytes = 0;   // 23
  double resident_pages = 0;  // 24
};

Stat ReadStat() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Stat s;
  // The command name (field 2) may hold spaces: fields are counted after its closing parenthesis.
  const auto close = text.rfind(')');
  // An unreadable file leaves `text` empty, and the zeros of `s` are returned.
  if (close == std::string::npos) return s;
  // Skips the parenthesis and the space after it: in "42 (a b) S 1" the rest is "S 1". Searching
  // from the end matters because the name may itself contain a parenthesis.
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  // Counting starts at 3 because the first word left is the state, field 3.
  for (int n = 3; fields >> f; ++n) {
    switch (n) {
      case 14: s.utime_ticks = std::stod(f); break;
      case 15: s.stime_ticks = std::stod(f); break;
      case 20: s.threads = std::stod(f); break;
      case 22: s.start_ticks = std::stod(f); break;
      case 23: s.virtual_bytes = std::stod(f); break;
      case 24: s.resident_pages = std::stod(f); break;
      default: break;
    }
  }
  return s;
}

// Gives the machine's boot time in seconds since the Unix epoch, or 0 when the "btime" line is not
// found.
double BootTime() {
  std::ifstream in("/proc/stat");
  for (std::string key; in >> key;) {
    if (key == "btime") {
      double t = 0;
      in >> t;
      return t;
    }
    // Only the first word of a line was read, so the rest is dropped for the next read to start at
    // a new key.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

double OpenFds() {
  std::error_code ec;
  double n = 0;
  // The error_code overloads keep a failure from throwing: a directory that cannot be opened
  // counts as 0, and an error midway ends the loop with the count so far.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

double MaxFds() {
  std::ifstream in("/proc/self/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Max open files")) {
      // sizeof counts the terminating null, hence the minus 1. The first number after the label is
      // the soft limit: "Max open files 1024 4096 files" gives 1024.
      std::istringstream fields(line.substr(sizeof("Max open files") - 1));
      double soft = 0;
      // The word "unlimited" is not a number, so the extraction fails and the result is 0.
      fields >> soft;
      return soft;
    }
  }
  return 0;
}

// Builds a family with a single sample without labels. The value must go into the member that
// matches `type`, since the serializer picks the member by type.
prometheus::MetricFamily One(std::string name, std::string help, prometheus::MetricType type, double value) {
  prometheus::ClientMetric m;
  if (type == prometheus::MetricType::Counter)
    m.counter.value = value;
  else
    m.gauge.value = value;
  return {std::move(name), std::move(help), type, {m}};
}

}  // namespace

std::vector<prometheus::MetricFamily> ProcessFigures::Collect() const {
  // Read once, so that the CPU, memory, thread and start figures come from the same snapshot.
  const Stat s = ReadStat();
  // Clock ticks per second: at 100, a utime of 250 and an stime of 50 make 3 seconds of CPU. The
  // start time is divided the same way before the boot time is added.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  using prometheus::MetricType;
  return {
      One("process_cpu_seconds_total", "User and system CPU time spent, in seconds.", MetricType::Counter,
          (s.utime_ticks + s.stime_ticks) / ticks),
      One("process_resident_memory_bytes", "Resident memory size, in bytes.", MetricType::Gauge, s.resident_pages * page),
      One("process_virtual_memory_bytes", "Virtual memory size, in bytes.", MetricType::Gauge, s.virtual_bytes),
      One("process_open_fds", "Open file descriptors.", MetricType::Gauge, OpenFds()),
      One("process_max_fds", "Most file descriptors the process may open.", MetricType::Gauge, MaxFds()),
      One("process_threads", "Operating-system threads of the process.", MetricType::Gauge, s.threads),
      One("process_start_time_seconds", "Start time of the process since the Unix epoch, in seconds.", MetricType::Gauge,
          BootTime() + s.start_ticks / ticks),
  };
}

}  // namespace ubff::metrics
