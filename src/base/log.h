// Leveled log lines, one per event, as JSON or plain text, written by a thread of their own so
// that no caller ever waits for the disk (Flush waits for what was queued). A line reaches its
// file or stream within a second, whatever its level. Both encodings carry the same fields:
// timestamp, level, content, the caller's fields, trace and span. A request-bound
// `Logger` adds the request's trace and span ids to each line. No line may carry a password,
// token, code, ticket or credential header: callers pass only what is safe to show.
// Thread safety: Write and Flush may be called from any thread; Configure before serving.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ubff::logging {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3, Severe = 4 };

// A value (the message, a field) longer than this is cut, with a marker, so that one line stays
// under 16 KiB however large a value it was given. Callers need not build more than this.
inline constexpr size_t kMaxValueBytes = 2048;

struct Field {
  std::string_view key;
  std::string value;
};

struct Options {
  std::string service_name;
  std::string mode = "console";   // console | file
  std::string encoding = "json";  // json | plain
  std::string level = "info";     // debug | info | error | severe
  std::string path = "logs";      // directory for mode file
  // File mode: "daily" writes access_<date>.log, a new file each local midnight; "size" writes
  // access.log and moves it to access.1.log (the older ones up by one) when it reaches
  // max_size_mb.
  std::string rotation = "daily";
  int keep_days = 0;    // daily: days a file is kept; 0 keeps all
  int max_backups = 0;  // size: rotated files kept; 0 keeps all
  int max_size_mb = 0;  // size: megabytes a file reaches before it is rotated; 0 never
};

// Configures the process log; until called, lines go to standard error as JSON at info level.
void Configure(const Options& options);
void Flush();

// What the log lost since start: lines dropped while the writer was behind, and values or lines
// cut to their size limit.
struct Losses {
  uint64_t dropped_lines = 0;
  uint64_t cut_values = 0;
};
Losses LossesSoFar();

// Writes one line with optional attributes.
void Write(Level level, std::string_view message, std::initializer_list<Field> fields = {},
           std::string_view trace = {}, std::string_view span = {});
bool Enabled(Level level);

inline void Debug(std::string_view m, std::initializer_list<Field> f = {}) { Write(Level::Debug, m, f); }
inline void Info(std::string_view m, std::initializer_list<Field> f = {}) { Write(Level::Info, m, f); }
inline void Warn(std::string_view m, std::initializer_list<Field> f = {}) { Write(Level::Warn, m, f); }
inline void Error(std::string_view m, std::initializer_list<Field> f = {}) { Write(Level::Error, m, f); }

// A logger bound to one request (or one background task).
class Logger {
 public:
  Logger() = default;
  Logger(std::string trace, std::string span) : trace_(std::move(trace)), span_(std::move(span)) {}

  template <class... A>
  void Debugf(fmt::format_string<A...> f, A&&... a) const { Emit(Level::Debug, f, std::forward<A>(a)...); }
  template <class... A>
  void Infof(fmt::format_string<A...> f, A&&... a) const { Emit(Level::Info, f, std::forward<A>(a)...); }
  template <class... A>
  void Errorf(fmt::format_string<A...> f, A&&... a) const { Emit(Level::Error, f, std::forward<A>(a)...); }

  void Write(Level level, std::string_view message, std::initializer_list<Field> fields = {}) const {
    logging::Write(level, message, fields, trace_, span_);
  }
  const std::string& trace() const { return trace_; }
  const std::string& span() const { return span_; }

 private:
  template <class... A>
  void Emit(Level level, fmt::format_string<A...> f, A&&... a) const {
    if (Enabled(level)) logging::Write(level, fmt::format(f, std::forward<A>(a)...), {}, trace_, span_);
  }
  std::string trace_;
  std::string span_;
};

}  // namespace ubff::logging
