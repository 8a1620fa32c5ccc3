// What an upload is named by: the checks of its source and file name headers and of its content
// type, and the path its audit event names. Names arrive percent-encoded, so they are judged as
// they decode (query-style, "+" a space), at every level of encoding they carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ubff::bulk {

// Query-style percent-decoding ("+" becomes a space); nothing when an escape is malformed.
std::optional<std::string> QueryUnescape(std::string_view text);

// The source: no space, "..", "/", backslash or control character, and decodable; else
// FileSourceInvalid (30206).
Status CheckFileSource(std::string_view source);

// The file name: no space, "../", ".." segment, absolute path, backslash or control character,
// and decodable; else FileNameInvalid (30207). A leading "./" is fine.
Status CheckFileName(std::string_view filename);

// Whether a content type passes `allow_file_type` ("image;text;..."): it equals one of the
// pieces between ";" or begins with one, byte for byte; an empty piece lets every type pass.
bool ContentTypeAllowed(std::string_view allow_file_type, std::string_view content_type);

// The upload's path as its audit event names it: source and file name joined and cleaned, then
// decoded; nothing when it does not decode.
std::optional<std::string> UploadedPath(std::string_view source, std::string_view filename);

}  // namespace ubff::bulk
