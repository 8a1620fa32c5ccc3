// Partial updates of service messages: which fields a request set, and the field mask that
// names them.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "http/record.h"

namespace ubff::app {

// A new value of one field of a service message: a scalar, a text, or a message stored as it is.
using FieldValue = std::variant<bool, int32_t, int64_t, uint32_t, uint64_t, double, std::string,
                                std::shared_ptr<const google::protobuf::Message>>;

// By service field name; an entry without a value changes nothing.
using FieldUpdates = std::vector<std::pair<std::string, std::optional<FieldValue>>>;

namespace detail {

template <class T>
std::optional<FieldValue> ToFieldValue(const T& v) {
  if constexpr (rec::IsOptional<T>::value) {
    return v ? ToFieldValue(*v) : std::nullopt;
  } else {
    static_assert(std::is_same_v<T, std::string> || std::is_arithmetic_v<T>, "a field of an update record must be a scalar or a text");
    return FieldValue(v);
  }
}

}  // namespace detail

// The JSON members of an update record, in member order, each with its value (none for an
// absent optional member). Members bound from elsewhere (headers, query) are not part of it.
template <rec::Record R>
FieldUpdates FieldsAndValues(const R& record) {
  FieldUpdates out;
  auto add = [&](const auto& f) {
    if (f.source != rec::Source::Json || f.key.empty()) return;
    out.emplace_back(std::string(f.key), detail::ToFieldValue(record.*f.member));
  };
  std::apply([&](const auto&... f) { (add(f), ...); }, Fields(static_cast<const R*>(nullptr)));
  return out;
}

// Stores every update that has a value into the field of `target` with that name, and returns the
// names stored (the field mask's paths, in no meaningful order). Names that are no field of the
// target are skipped, and so is a zero scalar or empty text whose name is in `skip_zero` (fields
// that can not be cleared this way). A message value is stored as it is. A value whose kind does
// not fit its field is a programming error (std::logic_error).
std::vector<std::string> UpdateFields2FieldMask(const FieldUpdates& updates, google::protobuf::Message& target,
                                                const std::set<std::string_view>& skip_zero = {});

}  // namespace ubff::app
