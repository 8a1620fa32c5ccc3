/*
 * Compares and checks URLs with Boost.URL and rewrites their query strings, keeping no state
 * between calls. WithQueryParams decodes the existing query, overlays the caller's values and
 * encodes the whole through QueryEscape, so escapes already present are not doubled.
 */
#include "sso/uri.h"

#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/url.hpp>
#include <vector>

namespace ubff::sso {

bool ValidateUri(std::string_view text) {
  if (!text.starts_with("http://") && !text.starts_with("https://")) return false;
  return boost::urls::parse_uri(text).has_value();
}

bool SameDomain(std::string_view a, std::string_view b) {
  // Equal text answers true before any parsing, so it holds even for text that is no URL.
  if (a == b) return true;
  auto ua = boost::urls::parse_uri_reference(a);
  auto ub = boost::urls::parse_uri_reference(b);
  if (!ua || !ub) return false;
  return ua->encoded_host_and_port() == ub->encoded_host_and_port();
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The byte must be unsigned: 0xE9 gives the indexes 14 and 9, hence "%E9", where a negative char
  // would index outside kHex.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::optional<std::string> WithQueryParams(std::string_view url, const std::map<std::string, std::string>& params) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  std::map<std::string, std::vector<std::string>> query;
  if (u.has_query()) {
    auto q = boost::urls::parse_query(u.encoded_query());
    if (q) {
      boost::urls::encoding_opts opts;
      opts.space_as_plus = true;
      // Repeated names keep their values in order; a bare "flag" is stored as empty text and comes
      // back as "flag=".
      for (auto p : *q) query[p.key.decode(opts)].push_back(p.has_value ? p.value.decode(opts) : std::string());
    }
  }
  // Assignment drops every old value of the name: "a=1&a=2" with a set to 3 becomes "a=3".
  for (const auto& [k, v] : params) query[k] = {v};
  std::string encoded;
  for (const auto& [k, values] : query)
    for (const auto& v : values) {
      if (!encoded.empty()) encoded += '&';
      encoded += QueryEscape(k) + "=" + QueryEscape(v);
    }
  u.set_encoded_query(encoded);
  return std::string(u.buffer());
}

}  // namespace ubff::sso
