// Reads one map of the configuration tree onto record members. Keys match without regard to
// letter case; a key that is absent or null leaves the member at its default. The first error
// is kept and later reads do nothing, so a record is read as a plain sequence of calls and the
// outcome is checked once at the end.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ubff::config {

// The first error met while reading a tree.
using ReadError = std::optional<Error>;

class ConfigSection {
 public:
  // The whole tree; it must be a map.
  ConfigSection(const boost::json::value& root, ReadError& error);

  // A nested map; an absent one reads as empty, so its members keep their defaults.
  ConfigSection Section(std::string_view key) const;

  void Get(std::string_view key, std::string& out) const;
  void Get(std::string_view key, bool& out) const;
  void Get(std::string_view key, int& out, int min = std::numeric_limits<int>::min(),
           int max = std::numeric_limits<int>::max()) const;
  void Get(std::string_view key, int64_t& out) const;
  void Get(std::string_view key, std::chrono::milliseconds& out) const;
  void Get(std::string_view key, std::vector<std::string>& out) const;
  // The map's own keys are data: they keep their letter case.
  void Get(std::string_view key, std::map<std::string, std::string>& out) const;
  // A string limited to the given options.
  void Get(std::string_view key, std::string& out,
           std::initializer_list<std::string_view> options) const;

  // Fails with `field "<key>" is not set` when the key is absent, null or (text) empty.
  void Required(std::string_view key, std::string& out) const;
  void Required(std::string_view key, int& out, int min = std::numeric_limits<int>::min(),
                int max = std::numeric_limits<int>::max()) const;

 private:
  ConfigSection(const boost::json::object* object, std::string path, ReadError& error)
      : object_(object), path_(std::move(path)), error_(&error) {}

  // The key's value, or null when it is absent or null (or an error was met).
  const boost::json::value* Find(std::string_view key) const;
  std::string Name(std::string_view key) const;
  void Fail(std::string text) const;
  void FailType(std::string_view name, std::string_view expected,
                const boost::json::value& v) const;
  void NotSet(std::string_view key) const;
  template <class Int>
  void ReadInteger(std::string_view key, Int& out, Int min, Int max) const;

  const boost::json::object* object_;  // null: the map is absent
  std::string path_;                   // dotted names of the enclosing maps ("" at the top)
  ReadError* error_;
};

}  // namespace ubff::config
