/*
 * Does the part of binding that needs no record type: it turns a request into form values or a
 * JSON object, and checks a value against its field's options or range. The parsers return data
 * that owns its text, over which the header's templates walk a record's fields. Failures travel as
 * text for the client; from a check, nullopt means the value passed.
 */
#include "http/binder.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <fmt/format.h>

#include "http/record_options.h"

namespace ubff::rec {
namespace {

constexpr size_t kMaxJsonBody = 8388608;
// Deep enough for a group rule of 64 levels (an `and` level takes two JSON levels), shallow
// enough for the parser's recursion on a request's stack.
constexpr size_t kMaxJsonDepth = 160;

// A query that does not parse adds nothing, so its fields count as absent. Repeated keys stay in
// order: a=1&a=2 gives two pairs.
void AppendQuery(FormValues& out, std::string_view query) {
  auto parsed = boost::urls::parse_query(query);
  if (!parsed) return;
  boost::urls::encoding_opts opts;
  // Form encoding writes a space as a plus: a+b must become "a b".
  opts.space_as_plus = true;
  for (auto p : *parsed) out.emplace_back(p.key.decode(opts), p.has_value ? p.value.decode(opts) : std::string());
}

}  // namespace

FormValues ParseForm(const http::Request& req) {
  FormValues out;
  AppendQuery(out, req.query);
  // The body's pairs come after the query's, so for a single-valued field the query wins.
  if (boost::icontains(req.headers.Get("Content-Type"), "application/x-www-form-urlencoded")) AppendQuery(out, req.body);
  return out;
}

std::expected<boost::json::object, std::string> ParseJsonBody(const http::Request& req) {
  // An empty object is no error here: required fields then fail under their own names.
  if (req.body.empty() || !boost::icontains(req.headers.Get("Content-Type"), "application/json"))
    return boost::json::object();
  std::string_view body(req.body);
  if (body.size() > kMaxJsonBody) body = body.substr(0, kMaxJsonBody);
  boost::system::error_code ec;
  boost::json::parse_options opts;
  opts.max_depth = kMaxJsonDepth;
  // With an error code the parser reports bad input instead of throwing.
  boost::json::value v = boost::json::parse(body, ec, {}, opts);
  if (ec) return std::unexpected("invalid JSON body: " + ec.message());
  if (!v.is_object()) return std::unexpected(std::string("invalid JSON body: not an object"));
  return std::move(v.as_object());
}

namespace detail {

std::string Quote(std::string_view key) { return fmt::format("\"{}\"", key); }
std::string NotSet(std::string_view key) { return fmt::format("field \"{}\" is not set", key); }
std::string Mismatch(std::string_view key) { return fmt::format("type mismatch for field \"{}\"", key); }

// Compares text exactly, so case and leading zeros count.
std::optional<std::string> CheckOptions(std::string_view key, std::string_view value, std::string_view options) {
  for (std::string_view allowed : rec::OptionValues(options))
    if (allowed == value) return std::nullopt;
  return fmt::format("value \"{}\" for field \"{}\" is not defined in options \"{}\"", value, key, options);
}

// For "(5:10]" the value 5 fails, as the left side is open, and 10 passes.
std::optional<std::string> CheckRange(std::string_view key, double value, std::string_view range) {
  // "[a:b]", "(a:b)", "[a:]", "(:b]" ...
  if (range.size() < 3) return std::nullopt;
  bool left_closed = range.front() == '[';
  bool right_closed = range.back() == ']';
  std::string_view inner = range.substr(1, range.size() - 2);
  auto colon = inner.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // False for an empty or non-numeric side, which leaves that side without a limit.
  auto bound = [](std::string_view s, double& out) {
    return !s.empty() && std::from_chars(s.data(), s.data() + s.size(), out).ec == std::errc();
  };
  double lo = 0, hi = 0;
  bool ok = true;
  if (bound(inner.substr(0, colon), lo)) ok = left_closed ? value >= lo : value > lo;
  if (ok && bound(inner.substr(colon + 1), hi)) ok = right_closed ? value <= hi : value < hi;
  if (ok) return std::nullopt;
  return fmt::format("value {} for field \"{}\" is out of range {}", value, key, range);
}

}  // namespace detail
}  // namespace ubff::rec
