// Which members of a record a request must give: the binder refuses a request without them, and
// the API document marks them required.
#pragma once

#include <tuple>

#include "http/record.h"

namespace ubff::rec {

// A member that may be left out: optional, with a default, or a map.
template <class R, class T>
constexpr bool MayBeLeftOut(const Field<R, T>& f) {
  return f.opts.optional || f.opts.has_default || IsOptional<T>::value || IsMap<T>::value;
}

// A record with a member that may not be left out: absent, it cannot bind as an empty record.
template <class T>
constexpr bool HasRequiredMembers() {
  bool any = false;
  std::apply([&](const auto&... f) { ((any = any || !MayBeLeftOut(f)), ...); }, Fields(static_cast<const T*>(nullptr)));
  return any;
}

// Whether binding refuses a request without the member: a member whose key must be there even
// when null may stand, or one that may not be left out (a record member only when it has
// required members of its own).
template <class R, class T>
constexpr bool IsRequired(const Field<R, T>& f) {
  if (f.opts.key_required) return true;
  if (MayBeLeftOut(f)) return false;
  if constexpr (Record<T>) return HasRequiredMembers<T>();
  return true;
}

}  // namespace ubff::rec
