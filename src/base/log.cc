#include "base/log.h"

#include <fmt/chrono.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unicode/utf8.h>

#include <atomic>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace ubff::logging {
namespace {

// A line has the message and at most a few fields, each cut at kMaxValueBytes; a line that still
// comes out longer is made again with its values cut shorter, to stay under kMaxLineBytes.
constexpr size_t kMaxLineBytes = 16384;

// Lines waiting for the writer thread beyond this are dropped (and counted) rather than making
// a request thread wait for the disk.
constexpr size_t kMaxQueuedLines = 100000;
// Queued lines are written at least this often, and at once when this many are waiting.
constexpr std::chrono::milliseconds kWriteInterval{20};
constexpr size_t kWakeAtLines = 512;
// Written lines are flushed this long after the first of them at the latest: a running
// service's log can be followed as it goes, and a busy one still flushes in batches.
constexpr std::chrono::milliseconds kFlushAfter{500};
// spdlog's bound on the rotated files it keeps: "keep all" in size rotation.
constexpr size_t kMaxRotatedFiles = 200000;

std::shared_ptr<spdlog::logger> MakeConsole();
std::string FormatLine(Level level, std::string_view message, std::initializer_list<Field> fields,
                       std::string_view trace, std::string_view span);

// Since start, for LossesSoFar.
std::atomic<uint64_t> lines_dropped{0};
std::atomic<uint64_t> values_cut{0};

struct Line {
  spdlog::level::level_enum level;
  std::string text;
};

// The asynchronous sink: callers queue lines; one writer thread writes them in order.
struct State {
  State() : writer([this] { WriteLoop(); }) {}
  ~State() {
    {
      std::lock_guard lock(mu);
      closing = true;
    }
    queued.notify_all();
    writer.join();
  }

  void Queue(spdlog::level::level_enum level, std::string text) {
    {
      std::lock_guard lock(mu);
      if (lines.size() >= kMaxQueuedLines) {
        ++dropped;
        lines_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      lines.push_back({level, std::move(text)});
      // The writer looks every kWriteInterval anyway; waking it for each line would cost a
      // thread switch per line under load.
      if (lines.size() != kWakeAtLines) return;
    }
    queued.notify_one();
  }

  // Waits until every line queued so far is written and the sink flushed.
  void Flush() {
    std::unique_lock lock(mu);
    const uint64_t mine = ++flushes_asked;
    queued.notify_one();
    written.wait(lock, [&] { return flushes_done >= mine; });
  }

  void WriteLoop() {
    // Whether lines went out since the last flush, and when they must be flushed by: the
    // writer's own, so never under `mu`.
    bool unflushed = false;
    std::chrono::steady_clock::time_point flush_by;
    std::unique_lock lock(mu);
    while (true) {
      queued.wait_for(lock, kWriteInterval, [this] { return closing || flushes_asked > flushes_done || lines.size() >= kWakeAtLines; });
      const bool flush_due = unflushed && std::chrono::steady_clock::now() >= flush_by;
      if (lines.empty() && !closing && flushes_asked == flushes_done && !flush_due) continue;
      std::deque<Line> batch;
      batch.swap(lines);
      const uint64_t lost = std::exchange(dropped, 0);
      const uint64_t flush_upto = flushes_asked;
      const bool flush = flush_upto > flushes_done || closing || flush_due;
      auto out = sink;
      lock.unlock();
      if (!out) {
        if (!console) console = MakeConsole();
        out = console;
      }
      if (lost > 0) out->log(spdlog::level::err, FormatLine(Level::Error, fmt::format("{} log lines dropped", lost), {}, {}, {}));
      for (auto& l : batch) out->log(l.level, l.text);
      if (!unflushed && (lost > 0 || !batch.empty())) {
        unflushed = true;
        flush_by = std::chrono::steady_clock::now() + kFlushAfter;
      }
      if (flush) {
        out->flush();
        unflushed = false;
      }
      lock.lock();
      flushes_done = flush_upto;
      written.notify_all();
      if (closing && lines.empty()) return;
    }
  }

  std::mutex mu;
  std::condition_variable queued;
  std::condition_variable written;
  std::deque<Line> lines;
  uint64_t dropped = 0;
  uint64_t flushes_asked = 0;
  uint64_t flushes_done = 0;
  bool closing = false;
  std::shared_ptr<spdlog::logger> console;  // the writer thread's own
  std::shared_ptr<spdlog::logger> sink;
  std::atomic<int> level{static_cast<int>(Level::Info)};
  std::atomic<bool> json{true};
  std::thread writer;  // last: starts once the rest is built
};

State& state() {
  static State s;
  return s;
}

std::shared_ptr<spdlog::logger> MakeConsole() {
  auto l = std::make_shared<spdlog::logger>("user-api", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  l->set_pattern("%v");
  l->set_level(spdlog::level::trace);
  l->flush_on(spdlog::level::err);
  return l;
}

std::string_view LevelName(Level l) {
  switch (l) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Severe: return "severe";
  }
  return "info";
}

Level ParseLevel(std::string_view s) {
  if (s == "debug") return Level::Debug;
  if (s == "error") return Level::Error;
  if (s == "severe") return Level::Severe;
  return Level::Info;
}

// "2026-01-02T03:04:05.123456Z"
std::string Timestamp(std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06d}Z", fmt::gmtime(std::chrono::system_clock::to_time_t(secs)), micros);
}

// The length of the character (or JSON escape) that starts at `s[i]`.
size_t TokenLength(std::string_view s, size_t i, bool escaped) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (escaped && c == '\\') return i + 1 < s.size() && s[i + 1] == 'u' ? 6 : 2;
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// At most `max` bytes of `s`, never cutting a character or an escape, and a marker saying how
// much was left out.
std::string Cut(std::string_view s, size_t max, bool escaped) {
  if (s.size() <= max) return std::string(s);
  values_cut.fetch_add(1, std::memory_order_relaxed);
  size_t end = 0;
  while (end < s.size()) {
    const size_t next = end + TokenLength(s, end, escaped);
    if (next > max) break;
    end = next;
  }
  return fmt::format("{}…[cut {} bytes]", s.substr(0, end), s.size() - end);
}

// `s` with each sequence that is not UTF-8 replaced by U+FFFD: values come from clients (headers,
// file names) and from backends, and a line must stay valid UTF-8 (and JSON) whatever they hold.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int64_t>(s.size());
  for (int64_t i = 0; i < length;) {
    const int64_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) out += "\uFFFD";
    else out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

// A plain line's value: valid UTF-8 on one line (line breaks and tabs, which would split the
// line or its fields, written as escapes), cut at `max`.
std::string PlainValue(std::string_view v, size_t max) {
  std::string one_line;
  for (char c : ValidUtf8(v)) {
    if (c == '\n') one_line += "\\n";
    else if (c == '\r') one_line += "\\r";
    else if (c == '\t') one_line += "\\t";
    else one_line += c;
  }
  return Cut(one_line, max, false);
}

void AppendQuoted(std::string& out, std::string_view v, size_t max) {
  const std::string quoted = boost::json::serialize(boost::json::string(ValidUtf8(v)));
  const std::string_view inner = std::string_view(quoted).substr(1, quoted.size() - 2);
  out += '"';
  out += Cut(inner, max, true);
  out += '"';
}

// One line with each value cut at `max`: a JSON object (jq reads it), or tab-separated plain
// text with the same fields in the same order.
std::string Render(Level level, std::string_view timestamp, std::string_view message, std::initializer_list<Field> fields,
                   std::string_view trace, std::string_view span, size_t max) {
  std::string line;
  line.reserve(128 + message.size());
  if (state().json) {
    line += "{\"@timestamp\":";
    AppendQuoted(line, timestamp, max);
    line += ",\"level\":\"";
    line += LevelName(level);
    line += "\",\"content\":";
    AppendQuoted(line, message, max);
    for (const auto& f : fields) {
      line += ',';
      AppendQuoted(line, f.key, max);
      line += ':';
      AppendQuoted(line, f.value, max);
    }
    if (!trace.empty()) {
      line += ",\"trace\":";
      AppendQuoted(line, trace, max);
    }
    if (!span.empty()) {
      line += ",\"span\":";
      AppendQuoted(line, span, max);
    }
    line += '}';
  } else {
    line = fmt::format("{}\t{}\t{}", timestamp, LevelName(level), PlainValue(message, max));
    for (const auto& f : fields) line += fmt::format("\t{}={}", PlainValue(f.key, max), PlainValue(f.value, max));
    if (!trace.empty()) line += fmt::format("\ttrace={}", PlainValue(trace, max));
    if (!span.empty()) line += fmt::format("\tspan={}", PlainValue(span, max));
  }
  return line;
}

std::string FormatLine(Level level, std::string_view message, std::initializer_list<Field> fields,
                       std::string_view trace, std::string_view span) {
  const std::string timestamp = Timestamp(std::chrono::system_clock::now());
  std::string line = Render(level, timestamp, message, fields, trace, span, kMaxValueBytes);
  if (line.size() <= kMaxLineBytes) return line;
  // Too many long values: each gets an equal share of the line (values are cut after escaping;
  // 64 bytes a value leave room for its key, quotes and marker), so that the line keeps every
  // field and JSON stays JSON.
  const size_t values = 2 * fields.size() + 4;
  const size_t share = kMaxLineBytes > 128 * values ? (kMaxLineBytes - 64 * values) / values : 64;
  return Render(level, timestamp, message, fields, trace, span, share);
}

std::shared_ptr<spdlog::sinks::sink> FileSink(const Options& o) {
  std::filesystem::create_directories(o.path);
  const std::string file = (std::filesystem::path(o.path) / "access.log").string();
  if (o.rotation == "daily")
    return std::make_shared<spdlog::sinks::daily_file_sink_mt>(file, 0, 0, false, static_cast<uint16_t>(o.keep_days));
  if (o.max_size_mb == 0) return std::make_shared<spdlog::sinks::basic_file_sink_mt>(file);
  return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
      file, static_cast<size_t>(o.max_size_mb) * 1024 * 1024,
      o.max_backups == 0 ? kMaxRotatedFiles : static_cast<size_t>(o.max_backups));
}

}  // namespace

void Configure(const Options& o) {
  auto& s = state();
  std::shared_ptr<spdlog::logger> sink;
  if (o.mode == "file") {
    sink = std::make_shared<spdlog::logger>("user-api", FileSink(o));
    sink->set_pattern("%v");
    sink->set_level(spdlog::level::trace);
    sink->flush_on(spdlog::level::err);
  } else {
    sink = MakeConsole();
  }
  s.Flush();  // lines written so far go where they were meant to
  {
    std::lock_guard lock(s.mu);
    s.sink = std::move(sink);
  }
  s.json = o.encoding != "plain";
  s.level = static_cast<int>(ParseLevel(o.level));
}

Losses LossesSoFar() {
  return {lines_dropped.load(std::memory_order_relaxed), values_cut.load(std::memory_order_relaxed)};
}

void Flush() { state().Flush(); }

bool Enabled(Level level) { return static_cast<int>(level) >= state().level.load(std::memory_order_relaxed); }

void Write(Level level, std::string_view message, std::initializer_list<Field> fields, std::string_view trace,
           std::string_view span) {
  if (!Enabled(level)) return;
  state().Queue(level >= Level::Error ? spdlog::level::err : spdlog::level::info,
                FormatLine(level, message, fields, trace, span));
}

}  // namespace ubff::logging
