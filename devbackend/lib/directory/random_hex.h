// Unpredictable values (salts, tokens) from the OpenSSL generator, as lower-case hex.
#pragma once

#include <cstddef>
#include <string>

namespace ubff::devbackend {

// `bytes` random bytes as 2 × `bytes` hex digits; throws std::runtime_error when the generator fails.
std::string RandomHex(size_t bytes);

}  // namespace ubff::devbackend
