// One XML part of a workbook, parsed as it is inflated, chunk by chunk, and able to pause
// between events: a reader takes one row at a time without holding the part. The text handed to
// the handler counts against the budget beside the inflated bytes, and a part that declares a
// DTD is refused.
// Thread safety: one flow of control at a time.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "bulk/excel/zip_archive.h"

namespace ubff::bulk::excel {

// Receives the part's events. Element and attribute names come without their namespace (parts
// written with prefixes read the same).
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // `attrs`: name, value, name, value, ..., null.
  virtual void Start(std::string_view name, const char** attrs) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view text) = 0;
};

// The value of the attribute whose name (without namespace) is `name`; nullopt when absent.
std::optional<std::string_view> Attr(const char** attrs, std::string_view name);

class XmlStream {
 public:
  // `handler` must outlive the stream.
  static Result<std::unique_ptr<XmlStream>> Open(const ZipArchive& archive, std::string_view part,
                                                 InflateBudget& budget, XmlHandler& handler);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Parses on until a handler pauses (true) or the part ends (false).
  Result<bool> Resume();
  // Parses the whole part.
  Status ParseAll();

  // From inside a handler: stop after the current event; Resume goes on from there.
  void Pause();
  // From inside a handler: stop parsing; Resume returns `error`.
  void Abort(Error error);

  struct Impl;

 private:
  explicit XmlStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ubff::bulk::excel
