// Substring matching of the fuzzy filters and of the rule operator Like: letters compare without
// regard to ASCII case, everything else byte for byte; an empty needle matches everything.
#pragma once

#include <string_view>

namespace ubff::devbackend {

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle);

}  // namespace ubff::devbackend
