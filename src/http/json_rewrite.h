// Rewrites of JSON bodies on their way in and out: key renaming between internal and external
// names, and removal of fields from answers to the open API.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace ubff::http {

// Renames every key written exactly as quote, name, quote, colon. Forward turns internal names
// (the map's keys) into external ones (its values); reverse does the opposite. The text need not
// be valid JSON; each position is replaced at most once, in one left-to-right pass.
std::string RenameFieldsFromJson(std::string_view body, const std::map<std::string, std::string>& names, bool reverse);

// Deletes the dotted paths from a body holding one JSON object and writes it again compactly
// with sorted keys and numbers as doubles; any other body comes back unchanged.
std::string RemoveFieldsFromJson(std::string_view body, const std::set<std::string>& paths);

// Renames object keys throughout a JSON value, internal names (the map's keys) to external ones,
// keeping member order.
void RenameKeys(boost::json::value& v, const std::map<std::string, std::string>& names);

// Deletes one dotted path from an object, descending into objects and into every object of a list.
void RemovePath(boost::json::object& obj, std::string_view path);

}  // namespace ubff::http
