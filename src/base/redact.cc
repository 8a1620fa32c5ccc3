/*
 * Judges a header by its name alone, ignoring case: some names must match whole, other words
 * anywhere, so X-Access-Token counts.
 */
#include "base/redact.h"

#include <boost/algorithm/string/predicate.hpp>

namespace ubff {

bool IsCredentialHeader(std::string_view name) {
  for (std::string_view exact : {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"})
    if (boost::iequals(name, exact)) return true;
  for (std::string_view part : {"token", "secret", "password", "ticket"})
    if (boost::icontains(name, part)) return true;
  return false;
}

}  // namespace ubff
