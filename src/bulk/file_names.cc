/*
 * Judges the names and content type of an upload and builds the path for its audit event.
 * CheckFileSource and CheckFileName each hand their own rules to Passes, which applies them to
 * every level of decoding that QueryUnescape yields.
 */
#include "bulk/file_names.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/error_codes.h"

namespace ubff::bulk {
namespace {

bool HasControl(std::string_view s) {
  // Without the cast, UTF-8 bytes above 0x7f would be negative where char is signed and count as
  // control characters.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Compares whole segments: "a/.." matches, "a..b" does not. The loop runs while start equals the
// size too, so the piece after a final "/" is looked at.
bool HasDotDotSegment(std::string_view s) {
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (s.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool SourceOk(std::string_view s) {
  return s.find_first_of(" /\\") == std::string_view::npos && s.find("..") == std::string_view::npos && !HasControl(s);
}

// Unlike a source, a file name may hold "/" and so name folders. The segment test adds the closing
// ".." that a search for "../" misses.
bool FileNameOk(std::string_view s) {
  return s.find_first_of(" \\") == std::string_view::npos && s.find("../") == std::string_view::npos &&
         !s.starts_with('/') && !HasDotDotSegment(s) && !HasControl(s);
}

// The name must decode, and pass `ok` as decoded and as decoded again for as long as that still
// changes it: whoever decodes it once more must not find a path out either. A later level that
// does not decode holds a literal "%" and ends the check.
bool Passes(std::string_view raw, const std::function<bool(std::string_view)>& ok) {
  // "%252e%252e" first becomes "%2e%2e", which passes, then "..", which is refused. The loop ends
  // because each escape shrinks the text, and a "+" turns into a space, which both rule sets
  // refuse.
  std::string text(raw);
  for (bool first = true;; first = false) {
    auto decoded = QueryUnescape(text);
    // "100%" is refused at the first level, while "100%25" becomes "100%" and is accepted at the
    // second.
    if (!decoded) return !first;
    if (!ok(*decoded)) return false;
    if (*decoded == text) return true;
    text = std::move(*decoded);
  }
}

}  // namespace

std::optional<std::string> QueryUnescape(std::string_view text) {
  auto pct = boost::urls::make_pct_string_view(text);
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return pct->decode(opts);
}

Status CheckFileSource(std::string_view source) {
  if (!Passes(source, SourceOk)) return Fail(errs::FileSourceInvalid);
  return {};
}

Status CheckFileName(std::string_view filename) {
  if (!Passes(filename, FileNameOk)) return Fail(errs::FileNameInvalid);
  return {};
}

bool ContentTypeAllowed(std::string_view allow_file_type, std::string_view content_type) {
  size_t start = 0;
  // An empty list still yields one empty piece, so it allows every type, as does a trailing ";".
  while (start <= allow_file_type.size()) {
    size_t end = allow_file_type.find(';', start);
    if (end == std::string_view::npos) end = allow_file_type.size();
    if (content_type.starts_with(allow_file_type.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> UploadedPath(std::string_view source, std::string_view filename) {
  if (source.empty() && filename.empty()) return std::string();
  // The slash goes only between two non-empty parts; before a lone file name it would make the
  // path absolute.
  const std::string joined = source.empty() || filename.empty() ? fmt::format("{}{}", source, filename)
                                                                 : fmt::format("{}/{}", source, filename);
  std::string cleaned = std::filesystem::path(joined).lexically_normal().string();
  // Normalizing keeps a trailing slash: "a/./b/" becomes "a/b/" and then "a/b" here. A lone "/"
  // stays.
  if (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return QueryUnescape(cleaned.empty() ? std::string_view(".") : std::string_view(cleaned));
}

}  // namespace ubff::bulk
