/*
 * Fills a buffer from OpenSSL's generator and spells it out in hex.
 */
#include "devbackend/lib/directory/random_hex.h"

#include <openssl/rand.h>

#include <boost/algorithm/hex.hpp>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace ubff::devbackend {

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // Only 1 means success, so 0 and -1 both throw and an unfilled buffer never becomes a token.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  std::string out;
  out.reserve(2 * bytes);
  boost::algorithm::hex_lower(raw.begin(), raw.end(), std::back_inserter(out));
  return out;
}

}  // namespace ubff::devbackend
