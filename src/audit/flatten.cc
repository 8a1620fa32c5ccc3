/*
 * Turns one JSON object into a flat map from each top-level key to a text, going one level deep: a
 * nested object or list becomes a single JSON text instead of more keys. Text that does not parse,
 * or whose root is not an object, gives an error and no partial map.
 */
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cstdio>

#include "audit/logger.h"
#include "base/json_sorted.h"

namespace ubff::audit {
namespace {

// The shortest %g form: an exponent when it is below -4 or at least 6 (1000000 -> 1e+06).
std::string FormatNumber(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  auto e = sci.find('e');
  // The exponent is read back from the text: 1500000 prints as 1.5e+06, so 6 is found and that
  // form is kept, while 0.25 prints as 2.5e-01 and is printed again as 0.25.
  int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 6) return sci;
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

Result<std::map<std::string, std::string>> FlattenJsonToMap(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) return Fail(Error::Plain(ec.message()));
  if (!v.is_object()) return Fail(Error::Plain("the JSON text is not an object"));
  std::map<std::string, std::string> out;
  for (const auto& kv : v.get_object()) {
    const auto& val = kv.value();
    std::string s;
    switch (val.kind()) {
      case boost::json::kind::null: s = "<nil>"; break;
      case boost::json::kind::bool_: s = val.get_bool() ? "true" : "false"; break;
      case boost::json::kind::string: s = std::string(val.get_string()); break;
      case boost::json::kind::int64:
      case boost::json::kind::uint64:
      // Integers go through double as well, so 42 gives "42" and 1000000 gives "1e+06".
      case boost::json::kind::double_: s = FormatNumber(val.to_number<double>()); break;
      case boost::json::kind::array:
      case boost::json::kind::object: s = SerializeSorted(val); break;
    }
    out.emplace(std::string(kv.key()), std::move(s));
  }
  return out;
}

}  // namespace ubff::audit
