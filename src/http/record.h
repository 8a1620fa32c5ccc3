// Records: plain structs with a field table saying, per member, where its value comes from
// (JSON body, query/form field or header), its key and its options. One binder reads any record
// from a request and one writer turns any record into JSON, both driven by that table:
//
//   struct GetUserByIdRequest { std::string id; };
//   constexpr auto Fields(const GetUserByIdRequest*) {
//     return std::tuple{rec::Json("id", &GetUserByIdRequest::id)};
//   }
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

namespace ubff::rec {

enum class Source { Json, Form, Header };

struct Options {
  bool optional = false;
  bool has_default = false;
  std::string_view default_text;
  std::string_view options;  // "a|b|c"
  std::string_view range;    // "[1:10]", "(0:]", ...
  bool omitempty = false;
  std::string_view desc;     // a label for audit texts; no effect on binding or writing
  bool key_required = false; // the JSON key must be there, even for a record that could bind empty
};

template <class R, class T>
struct Field {
  using Record = R;
  using Type = T;
  Source source;
  std::string_view key;
  T R::*member;
  Options opts{};

  constexpr Field Optional() const { auto f = *this; f.opts.optional = true; return f; }
  constexpr Field Default(std::string_view text) const {
    auto f = *this;
    f.opts.has_default = true;
    f.opts.default_text = text;
    return f;
  }
  constexpr Field OneOf(std::string_view options) const { auto f = *this; f.opts.options = options; return f; }
  constexpr Field Range(std::string_view range) const { auto f = *this; f.opts.range = range; return f; }
  constexpr Field OmitEmpty() const { auto f = *this; f.opts.omitempty = true; return f; }
  constexpr Field Desc(std::string_view label) const { auto f = *this; f.opts.desc = label; return f; }
  // An absent key fails binding; a null value binds the member's zero value.
  constexpr Field KeyRequired() const { auto f = *this; f.opts.key_required = true; return f; }
};

template <class R, class T>
constexpr Field<R, T> Json(std::string_view key, T R::*member) { return {Source::Json, key, member}; }
template <class R, class T>
constexpr Field<R, T> Form(std::string_view key, T R::*member) { return {Source::Form, key, member}; }
template <class R, class T>
constexpr Field<R, T> Header(std::string_view key, T R::*member) { return {Source::Header, key, member}; }

// A type is a record when it has a field table.
template <class T>
concept Record = requires(const T* p) { Fields(p); };

// A record without fields, for routes that bind nothing.
struct Empty {};
constexpr auto Fields(const Empty*) { return std::tuple{}; }

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class T> struct IsMap<std::map<std::string, T>> : std::true_type {};

}  // namespace ubff::rec
