/*
 * Converts a YAML tree to JSON by recursion, typing plain scalars by how they read. YamlToMessage
 * serializes that JSON and lets protobuf's JSON parser match fields and check types, turning a
 * failure into an exception that says where in the seed it arose.
 */
#include "devbackend/lib/directory/yaml_json.h"

#include <google/protobuf/util/json_util.h>

#include <boost/json/serialize.hpp>
#include <charconv>
#include <set>
#include <stdexcept>

namespace ubff::devbackend {
namespace {

boost::json::value PlainScalar(const std::string& text) {
  static const std::set<std::string> kTrue = {"true", "True", "TRUE"};
  static const std::set<std::string> kFalse = {"false", "False", "FALSE"};
  static const std::set<std::string> kNull = {"", "~", "null", "Null", "NULL"};
  if (kTrue.contains(text)) return true;
  if (kFalse.contains(text)) return false;
  if (kNull.contains(text)) return nullptr;
  const char* begin = text.data();
  const char* end = begin + text.size();
  int64_t integer = 0;
  // The whole text must be consumed: "1.5" stops at the dot and falls through to the double below,
  // while "12ab" fails both and stays a string. An integer too large for int64_t also falls
  // through and becomes a double.
  if (auto [p, ec] = std::from_chars(begin, end, integer); ec == std::errc() && p == end) return integer;
  double number = 0;
  if (auto [p, ec] = std::from_chars(begin, end, number); ec == std::errc() && p == end) return number;
  return boost::json::string(text);
}

}  // namespace

boost::json::value YamlToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      boost::json::object object;
      for (const auto& entry : node) object[entry.first.as<std::string>()] = YamlToJson(entry.second);
      return object;
    }
    case YAML::NodeType::Sequence: {
      boost::json::array array;
      for (const auto& item : node) array.push_back(YamlToJson(item));
      return array;
    }
    case YAML::NodeType::Scalar:
      // yaml-cpp tags quoted scalars "!", so a quoted "42" stays a string while a plain 42 becomes
      // an integer.
      return node.Tag() == "!" ? boost::json::value(boost::json::string(node.Scalar())) : PlainScalar(node.Scalar());
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      break;
  }
  return nullptr;
}

void YamlToMessage(const YAML::Node& node, google::protobuf::Message& message, const std::string& where) {
  if (!node.IsMap()) throw std::runtime_error("seed: " + where + ": expected a mapping");
  // With default options the parser rejects unknown fields, so a misspelt key fails here instead
  // of being dropped.
  const auto status = google::protobuf::util::JsonStringToMessage(boost::json::serialize(YamlToJson(node)), &message);
  if (!status.ok()) throw std::runtime_error("seed: " + where + ": " + std::string(status.message()));
}

}  // namespace ubff::devbackend
