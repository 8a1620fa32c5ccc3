// Replaces one top-level member of a stored JSON object in place, keeping the rest of the text
// exactly as it was written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ubff {

// The document with `key` set to `raw_value` (JSON text), appended when absent; nothing when the
// document is not one JSON object.
std::optional<std::string> SetTopLevelMember(std::string_view doc, std::string_view key, std::string_view raw_value);

}  // namespace ubff
