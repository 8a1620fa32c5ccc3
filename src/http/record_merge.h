// Merging a partial update into a stored record: the update's JSON, as it came, says which
// members it names, at any depth; the bound update gives their values.
#pragma once

#include <tuple>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "http/record.h"

namespace ubff::rec {

// Sets each member of `stored` that `named` names to its value in `update` (the record bound
// from `named`): a record member named by an object is merged the same way, member by member;
// any other named member (a null one included) is replaced whole. A member `named` leaves out
// keeps its stored value.
template <Record R>
void MergeNamed(R& stored, const R& update, const boost::json::object& named);

namespace detail {

template <class T>
void MergeMember(T& stored, const T& update, const boost::json::value& named) {
  if constexpr (Record<T>) {
    if (named.is_object()) return MergeNamed(stored, update, named.get_object());
  } else if constexpr (IsOptional<T>::value) {
    if constexpr (Record<typename T::value_type>) {
      if (named.is_object() && update) {
        if (!stored) stored.emplace();
        return MergeNamed(*stored, *update, named.get_object());
      }
    }
  }
  stored = update;
}

}  // namespace detail

template <Record R>
void MergeNamed(R& stored, const R& update, const boost::json::object& named) {
  auto merge = [&](const auto& f) {
    const boost::json::value* v = f.source == Source::Json ? named.if_contains(f.key) : nullptr;
    if (v) detail::MergeMember(stored.*f.member, update.*f.member, *v);
  };
  std::apply([&](const auto&... f) { (merge(f), ...); }, Fields(static_cast<const R*>(nullptr)));
}

}  // namespace ubff::rec
