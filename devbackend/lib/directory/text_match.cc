/*
 * Runs std::search with a comparison that folds letters on both sides.
 */
#include "devbackend/lib/directory/text_match.h"

#include <algorithm>

namespace ubff::devbackend {
namespace {

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters stay intact.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [](char a, char b) { return Lower(a) == Lower(b); }) != haystack.end();
}

}  // namespace ubff::devbackend
