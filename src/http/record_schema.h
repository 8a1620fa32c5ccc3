// JSON Schema of records, from their field tables: what the API document says of each request
// and answer. A record is described once, under a name, and referred to; members bound from the
// query, a form or headers are parameters of the operation, not schema.
#pragma once

#include <cxxabi.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "http/record.h"
#include "http/record_options.h"
#include "http/record_required.h"

namespace ubff::rec {

// The records met while describing, by name (the API document's components).
class SchemaSet {
 public:
  // The schema of a value of type T: inline for scalars and containers, a reference for records.
  template <class T>
  boost::json::value Of();

  const boost::json::object& schemas() const { return schemas_; }

  // A record's name in the document: its type name without the program's namespace, "::" as ".".
  template <Record R>
  static std::string NameOf() {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeid(R).name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 ? demangled.get() : typeid(R).name();
    if (name.starts_with("ubff::")) name.erase(0, 6);
    boost::algorithm::replace_all(name, "::", ".");
    return name;
  }

 private:
  template <Record R>
  boost::json::value RecordRef();
  template <Record R>
  boost::json::object RecordSchema();

  boost::json::object schemas_;
};

template <class T>
boost::json::value SchemaSet::Of() {
  if constexpr (std::is_same_v<T, std::string>) {
    return boost::json::object{{"type", "string"}};
  } else if constexpr (std::is_same_v<T, bool>) {
    return boost::json::object{{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<T>) {
    return boost::json::object{{"type", "integer"}, {"format", sizeof(T) > 4 ? "int64" : "int32"}};
  } else if constexpr (std::is_floating_point_v<T>) {
    return boost::json::object{{"type", "number"}};
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return boost::json::object{};
  } else if constexpr (IsOptional<T>::value) {
    return boost::json::object{{"anyOf", boost::json::array{Of<typename T::value_type>(), {{"type", "null"}}}}};
  } else if constexpr (IsVector<T>::value) {
    return boost::json::object{{"type", "array"}, {"items", Of<typename T::value_type>()}};
  } else if constexpr (IsMap<T>::value) {
    return boost::json::object{{"type", "object"}, {"additionalProperties", Of<typename T::mapped_type>()}};
  } else if constexpr (Record<T>) {
    return RecordRef<T>();
  } else {
    static_assert(sizeof(T) == 0, "no schema for this member type");
  }
}

template <Record R>
boost::json::value SchemaSet::RecordRef() {
  const std::string name = NameOf<R>();
  if (!schemas_.contains(name)) {
    schemas_[name] = boost::json::object{};  // a record that holds itself refers to this entry
    schemas_[name] = RecordSchema<R>();
  }
  return boost::json::object{{"$ref", "#/components/schemas/" + name}};
}

// One member's schema with what its options say of the values it takes.
template <class R, class T>
boost::json::value MemberSchema(SchemaSet& set, const Field<R, T>& f) {
  boost::json::value s = set.Of<T>();
  boost::json::object& o = s.as_object();
  if (!f.opts.options.empty() && std::is_same_v<T, std::string>) {
    boost::json::array values;
    for (std::string_view v : OptionValues(f.opts.options)) values.emplace_back(v);
    o["enum"] = std::move(values);
  }
  std::string description(f.opts.desc);
  if (!f.opts.options.empty() && !std::is_same_v<T, std::string>) description += " one of " + std::string(f.opts.options);
  if (!f.opts.range.empty()) description += (description.empty() ? "range " : ", range ") + std::string(f.opts.range);
  if (!description.empty()) o["description"] = description;
  if (f.opts.has_default) {
    // A default is written as the member's own type would show it.
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(f.opts.default_text, ec);
    o["default"] = std::is_same_v<T, std::string> || ec ? boost::json::value(f.opts.default_text) : std::move(parsed);
  }
  return s;
}

template <Record R>
boost::json::object SchemaSet::RecordSchema() {
  boost::json::object properties;
  boost::json::array required;
  std::apply([&](const auto&... f) {
    ((f.source == Source::Json ? (properties[f.key] = MemberSchema(*this, f),
                                  IsRequired(f) ? void(required.emplace_back(f.key)) : void())
                               : void()),
     ...);
  }, Fields(static_cast<const R*>(nullptr)));
  boost::json::object out{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) out["required"] = std::move(required);
  return out;
}

}  // namespace ubff::rec
