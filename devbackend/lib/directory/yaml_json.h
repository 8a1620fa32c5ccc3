// Seed entries are YAML but stand for protobuf messages and JSON settings: this turns YAML into
// JSON. Unquoted scalars become booleans, null, integers or numbers where they read as such
// (true/false, null/~, 42, 1.5); quoted ones stay strings (write "13800000001" for a phone).
#pragma once

#include <google/protobuf/message.h>
#include <yaml-cpp/yaml.h>

#include <boost/json/value.hpp>
#include <string>

namespace ubff::devbackend {

boost::json::value YamlToJson(const YAML::Node& node);

// Fills `message` from a YAML mapping in the message's JSON form (field names as in the .proto
// or in lowerCamelCase, enums by name or number); throws std::runtime_error naming `where`.
void YamlToMessage(const YAML::Node& node, google::protobuf::Message& message, const std::string& where);

}  // namespace ubff::devbackend
