// Audit labels of a record: the `Desc` texts of the members an update carries.
#pragma once

#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "http/record.h"
#include "http/record_json.h"

namespace ubff::rec {
namespace detail {

// A value is zero when it is empty, 0, false or absent; a record when all its members are.
template <class T>
bool IsAllZero(const T& v) {
  if constexpr (Record<T>) {
    bool zero = true;
    std::apply([&](const auto&... f) { ((zero = zero && IsAllZero(v.*f.member)), ...); },
               Fields(static_cast<const T*>(nullptr)));
    return zero;
  } else {
    return IsZero(v);
  }
}

}  // namespace detail

// For audit texts: the `Desc` labels of the record's optional members that hold a non-zero
// value, in member order ("" for a member without a label).
template <Record R>
std::vector<std::string> GetFieldDescIfNotNil(const R& record) {
  std::vector<std::string> labels;
  auto add = [&](const auto& f) {
    const auto& member = record.*f.member;
    if constexpr (IsOptional<std::decay_t<decltype(member)>>::value) {
      if (member && !detail::IsAllZero(*member)) labels.emplace_back(f.opts.desc);
    }
  };
  std::apply([&](const auto&... f) { (add(f), ...); }, Fields(static_cast<const R*>(nullptr)));
  return labels;
}

}  // namespace ubff::rec
