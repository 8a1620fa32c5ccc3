// Base64 (standard alphabet) and random identifiers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ubff {

std::string Base64Encode(std::string_view bytes, bool padding = true);
// Accepts padded text; nothing when the text is not Base64.
std::optional<std::string> Base64Decode(std::string_view text);

// A random version-4 UUID in its canonical 36-character lower-case form.
std::string NewUuid();

}  // namespace ubff
