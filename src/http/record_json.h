// The one record writer: turns any record into JSON by its field table (`omitempty` members
// are left out when they hold their zero value).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "http/record.h"

namespace ubff::rec {
namespace detail {

template <class T>
boost::json::value ToJsonValue(const T& v);

template <class T>
bool IsZero(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_arithmetic_v<T>) return v == T{};
  else if constexpr (IsOptional<T>::value) return !v.has_value();
  else if constexpr (IsVector<T>::value || IsMap<T>::value) return v.empty();
  else if constexpr (std::is_same_v<T, boost::json::value>) return v.is_null();
  else return false;
}

template <Record R>
boost::json::object RecordToJson(const R& r) {
  // The field table is built once per record type, and the object sized once: both show in
  // answers that list many records.
  static constexpr auto kFields = Fields(static_cast<const R*>(nullptr));
  boost::json::object obj;
  obj.reserve(std::tuple_size_v<std::remove_const_t<decltype(kFields)>>);
  std::apply([&](const auto&... f) {
    ((f.source == Source::Json && !(f.opts.omitempty && IsZero(r.*f.member))
          ? void(obj.emplace(f.key, ToJsonValue(r.*f.member)))
          : void()),
     ...);
  }, kFields);
  return obj;
}

template <class T>
boost::json::value ToJsonValue(const T& v) {
  if constexpr (std::is_same_v<T, boost::json::value>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return boost::json::value(v);
  } else if constexpr (IsOptional<T>::value) {
    return v ? ToJsonValue(*v) : boost::json::value(nullptr);
  } else if constexpr (IsVector<T>::value) {
    boost::json::array a;
    a.reserve(v.size());
    for (const auto& el : v) a.push_back(ToJsonValue(el));
    return a;
  } else if constexpr (IsMap<T>::value) {
    boost::json::object o;
    for (const auto& [k, el] : v) o.emplace(k, ToJsonValue(el));
    return o;
  } else if constexpr (Record<T>) {
    return RecordToJson(v);
  } else {
    static_assert(sizeof(T) == 0, "unsupported record member type");
  }
}

}  // namespace detail

template <Record R>
boost::json::value ToJson(const R& r) {
  return detail::RecordToJson(r);
}

}  // namespace ubff::rec
