// The one binder: fills any record from a request by its field table. Sources bind in the
// order form, header, JSON body; the first failure stops binding.
#pragma once

#include <charconv>
#include <expected>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "http/message.h"
#include "http/record.h"
#include "http/record_required.h"

namespace ubff::rec {

using FormValues = std::vector<std::pair<std::string, std::string>>;

// The query parameters, then the fields of a form-encoded body.
FormValues ParseForm(const http::Request& req);
// The JSON body as one object: read only for a positive length and a JSON Content-Type, at most
// 8 MiB of it; any other request binds from an empty object.
std::expected<boost::json::object, std::string> ParseJsonBody(const http::Request& req);

namespace detail {

// Serves the message for a missing nested record, which does not carry the word "field".
std::string Quote(std::string_view key);
std::string NotSet(std::string_view key);        // field "k" is not set
std::string Mismatch(std::string_view key);      // type mismatch for field "k"
std::optional<std::string> CheckOptions(std::string_view key, std::string_view value, std::string_view options);
std::optional<std::string> CheckRange(std::string_view key, double value, std::string_view range);

// bool is an integral type to the language, but here it has its own spellings and takes no range.
template <class T>
constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Converts the text of a form value, a header or a field's default. Lists, maps and records have
// no text form and give a mismatch.
template <class T>
std::optional<std::string> FromText(T& out, std::string_view text, std::string_view key) {
  if constexpr (std::is_same_v<T, std::string>) {
    out.assign(text);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (text == "true" || text == "1") out = true;
    else if (text == "false" || text == "0") out = false;
    else return Mismatch(key);
  } else if constexpr (kIsInteger<T> || std::is_floating_point_v<T>) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be used: "12x" stops at the x and is refused, as is 300 for an 8-bit
    // member.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return Mismatch(key);
  } else if constexpr (IsOptional<T>::value) {
    // Converted aside first, so a failure leaves the optional as it was.
    typename T::value_type v{};
    if (auto e = FromText(v, text, key)) return e;
    out = std::move(v);
  } else {
    return Mismatch(key);
  }
  return std::nullopt;
}

// Declared ahead because the two call each other: a record inside a value goes back to
// BindJsonRecord, which calls FromJson for its members.
template <class T>
std::optional<std::string> FromJson(T& out, const boost::json::value& v, std::string_view key);

template <Record R>
std::optional<std::string> BindJsonRecord(R& r, const boost::json::object& obj);

// Converts by the member's type without coercion: "5" in quotes does not fit an integer, nor 1 a
// bool. A null inside a list or map is not treated as absent, so [1,null] is a mismatch for a list
// of integers.
template <class T>
std::optional<std::string> FromJson(T& out, const boost::json::value& v, std::string_view key) {
  if constexpr (std::is_same_v<T, boost::json::value>) {
    out = v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return Mismatch(key);
    out.assign(v.get_string().begin(), v.get_string().end());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_bool()) return Mismatch(key);
    out = v.get_bool();
  } else if constexpr (kIsInteger<T>) {
    // The parser stores a whole number as int64 when it fits and as uint64 above that. One written
    // with a fraction or exponent is a double, so 1.0 is refused for an integer.
    if (v.is_int64()) {
      int64_t i = v.get_int64();
      if constexpr (std::is_signed_v<T>) {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return Mismatch(key);
      } else {
        // The sign is tested first: -1 cast to uint64_t is the largest value and would pass the
        // upper test of a 64-bit member.
        if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<T>::max()) return Mismatch(key);
      }
      out = static_cast<T>(i);
    } else if (v.is_uint64()) {
      uint64_t u = v.get_uint64();
      // Compared as unsigned, so 9223372036854775808 is refused for an int64_t instead of wrapping
      // to a negative.
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return Mismatch(key);
      out = static_cast<T>(u);
    } else {
      return Mismatch(key);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return Mismatch(key);
    // Whole numbers are accepted too: 3 fits a double member.
    out = static_cast<T>(v.to_number<double>());
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    if (auto e = FromJson(inner, v, key)) return e;
    out = std::move(inner);
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return Mismatch(key);
    // Items replace whatever the list held. A failure midway leaves it part filled, which does not
    // show, since Bind then returns only the error.
    out.clear();
    out.reserve(v.get_array().size());
    for (const auto& el : v.get_array()) {
      typename T::value_type item{};
      // Items carry the list's key, so an error names the list and not the position.
      if (auto e = FromJson(item, el, key)) return e;
      out.push_back(std::move(item));
    }
  } else if constexpr (IsMap<T>::value) {
    if (!v.is_object()) return Mismatch(key);
    out.clear();
    for (const auto& kv : v.get_object()) {
      typename T::mapped_type item{};
      if (auto e = FromJson(item, kv.value(), key)) return e;
      out.emplace(std::string(kv.key()), std::move(item));
    }
  } else if constexpr (Record<T>) {
    if (!v.is_object()) return Mismatch(key);
    return BindJsonRecord(out, v.get_object());
  } else {
    // The condition depends on T, so it stops the build only when a member's type really reaches
    // this branch.
    static_assert(sizeof(T) == 0, "unsupported record member type");
  }
  return std::nullopt;
}

// Applies the field's options and range after conversion. An empty optional passes, and bools,
// lists, maps and records are not checked here.
template <class T>
std::optional<std::string> CheckValue(const T& value, std::string_view key, const Options& o) {
  if constexpr (IsOptional<T>::value) {
    return value ? CheckValue(*value, key, o) : std::nullopt;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!o.options.empty()) return CheckOptions(key, value, o.options);
  } else if constexpr (kIsInteger<T> || std::is_floating_point_v<T>) {
    if (!o.options.empty()) {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, value);
      // Numbers are matched as their shortest text, so 5 fits an option written "5" but not "5.0".
      if (auto e = CheckOptions(key, std::string_view(buf, r.ptr), o.options)) return e;
    }
    // A number with both options and a range has to satisfy both.
    if (!o.range.empty()) return CheckRange(key, static_cast<double>(value), o.range);
  }
  return std::nullopt;
}

// What a member gets when its source does not give it.
template <class R, class T>
std::optional<std::string> Missing(T& out, const Field<R, T>& f) {
  // The default is converted and checked like a client's value, so one outside its own range fails
  // every request that omits the field. It also comes before the optional flag.
  if (f.opts.has_default) {
    if (auto e = FromText(out, f.opts.default_text, f.key)) return e;
    return CheckValue(out, f.key, f.opts);
  }
  // The member keeps the value it had when the record was created.
  if (f.opts.optional || IsOptional<T>::value || IsMap<T>::value) return std::nullopt;
  if constexpr (Record<T>) {
    // A nested record with required members cannot be made from nothing. Any other is bound from
    // an empty object, so that its members' own defaults are applied.
    if (rec::HasRequiredMembers<T>()) return Quote(f.key) + " is not set";
    return BindJsonRecord(out, boost::json::object());
  } else if constexpr (IsVector<T>::value) {
    // A missing list and a value that is not a list give the client the same text.
    return Mismatch(f.key);
  } else {
    return NotSet(f.key);
  }
}

// Binds one member, passing over fields of other sources, so a caller may offer it the whole field
// table.
template <class R, class T>
std::optional<std::string> BindJsonField(R& r, const Field<R, T>& f, const boost::json::object& obj) {
  if (f.source != Source::Json) return std::nullopt;
  T& out = r.*f.member;
  const boost::json::value* v = obj.if_contains(f.key);
  // Here the key itself must be present, but null is allowed and leaves the member as it is,
  // without its default. For other fields null counts as absent.
  if (f.opts.key_required) {
    if (!v) return NotSet(f.key);
    if (v->is_null()) return std::nullopt;
  }
  if (!v || v->is_null()) return Missing(out, f);
  if (auto e = FromJson(out, *v, f.key)) return e;
  return CheckValue(out, f.key, f.opts);
}

template <Record R>
std::optional<std::string> BindJsonRecord(R& r, const boost::json::object& obj) {
  std::optional<std::string> err;
  // A fold cannot be left early, so the test of err skips the remaining fields: the client hears
  // of the first failure in table order.
  std::apply([&](const auto&... f) { ((err ? void() : void(err = BindJsonField(r, f, obj))), ...); },
             Fields(static_cast<const R*>(nullptr)));
  return err;
}

// Handles form and header fields alike. A field of another source returns nullopt, which means
// nothing to report.
template <class R, class T>
std::optional<std::string> BindTextField(R& r, const Field<R, T>& f, Source source, const FormValues& form,
                                         const http::Headers& headers) {
  if (f.source != source) return std::nullopt;
  T& out = r.*f.member;
  if (source == Source::Header) {
    if (!headers.Has(f.key)) return Missing(out, f);
    if (auto e = FromText(out, headers.Get(f.key), f.key)) return e;
    return CheckValue(out, f.key, f.opts);
  }
  // A list takes each value under its key: tag=a&tag=b gives two items. With none found, the rules
  // for a missing member decide.
  if constexpr (IsVector<T>::value) {
    out.clear();
    for (const auto& [k, v] : form) {
      if (k != f.key) continue;
      typename T::value_type item{};
      if (auto e = FromText(item, v, f.key)) return e;
      out.push_back(std::move(item));
    }
    if (out.empty()) return Missing(out, f);
    return std::nullopt;
  } else {
    for (const auto& [k, v] : form) {
      if (k != f.key) continue;
      if (auto e = FromText(out, v, f.key)) return e;
      // Returning here makes the first occurrence win and leaves later ones unread.
      return CheckValue(out, f.key, f.opts);
    }
    return Missing(out, f);
  }
}

// Declared ahead because ListPast enters records through it, and it calls ListPast for their
// members.
template <Record R>
std::optional<std::string> RecordListPast(const R& r, size_t max);

// The key of the first list in `value` (itself, or at any depth inside it) holding more than
// `max` items.
template <class T>
std::optional<std::string> ListPast(const T& value, std::string_view key, size_t max) {
  if constexpr (IsOptional<T>::value) {
    if (value) return ListPast(*value, key, max);
  } else if constexpr (IsVector<T>::value) {
    // Exactly `max` items are still allowed: with a limit of 100, the 101st is refused. The outer
    // list is judged before its items are walked.
    if (value.size() > max) return std::string(key);
    if constexpr (Record<typename T::value_type> || IsVector<typename T::value_type>::value)
      for (const auto& item : value)
        if (auto found = ListPast(item, key, max)) return found;
  } else if constexpr (Record<T>) {
    return RecordListPast(value, max);
  }
  return std::nullopt;
}

// Walks the members in table order and stops at the first list found too long.
template <Record R>
std::optional<std::string> RecordListPast(const R& r, size_t max) {
  std::optional<std::string> found;
  std::apply([&](const auto&... f) { ((found ? void() : void(found = ListPast(r.*f.member, f.key, max))), ...); },
             Fields(static_cast<const R*>(nullptr)));
  return found;
}

// Lets Bind leave out a source no field uses: a record without JSON fields never parses the body,
// so a malformed one is no error for it.
template <Record R>
bool HasSource(Source s) {
  bool any = false;
  std::apply([&](const auto&... f) { ((any = any || f.source == s), ...); }, Fields(static_cast<const R*>(nullptr)));
  return any;
}

}  // namespace detail

// The key of the first list member of a bound record, at any depth, that holds more than `max`
// items: such a request is refused before its operation runs.
template <Record R>
std::optional<std::string> ListPastBound(const R& r, size_t max) {
  return detail::RecordListPast(r, max);
}

// Binds a record from a request; the error is the text answered with HTTP 400.
template <Record R>
std::expected<R, std::string> Bind(const http::Request& req) {
  // Value-initialized, so that a member no source fills does not hold an indeterminate value.
  R r{};
  constexpr auto fields = Fields(static_cast<const R*>(nullptr));
  std::optional<std::string> err;
  if (detail::HasSource<R>(Source::Form)) {
    FormValues form = ParseForm(req);
    std::apply([&](const auto&... f) {
      ((err ? void() : void(err = detail::BindTextField(r, f, Source::Form, form, req.headers))), ...);
    }, fields);
    if (err) return std::unexpected(std::move(*err));
  }
  if (detail::HasSource<R>(Source::Header)) {
    // Header fields do not look at the form, so an empty one fills the parameter.
    FormValues none;
    std::apply([&](const auto&... f) {
      ((err ? void() : void(err = detail::BindTextField(r, f, Source::Header, none, req.headers))), ...);
    }, fields);
    if (err) return std::unexpected(std::move(*err));
  }
  if (detail::HasSource<R>(Source::Json)) {
    auto body = ParseJsonBody(req);
    if (!body) return std::unexpected(std::move(body.error()));
    if (auto e = detail::BindJsonRecord(r, *body)) return std::unexpected(std::move(*e));
  }
  return r;
}

}  // namespace ubff::rec
