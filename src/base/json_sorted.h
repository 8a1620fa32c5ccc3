// JSON written compactly with sorted keys and numbers as doubles: the open API's answers and the
// audit log's nested values take this form.
#pragma once

#include <string>

#include <boost/json/value.hpp>

namespace ubff {

std::string SerializeSorted(const boost::json::value& v);

}  // namespace ubff
