/*
 * Builds the server's own plain-text answers and maps read errors to them.
 */
#include "http/plain_answers.h"

#include <boost/beast/http/error.hpp>

namespace ubff::http {

namespace bhttp = boost::beast::http;

Response PlainAnswer(int status, std::string text) {
  Response r;
  r.SetBody(status, std::string(kTextContentType), std::move(text));
  return r;
}

std::optional<Refusal> RefusalOf(boost::system::error_code ec) {
  // Both limits share the category tested below, so they must be picked out first or they would
  // become 400.
  if (ec == bhttp::error::body_limit) return Refusal{413, "request body too large"};
  if (ec == bhttp::error::header_limit) return Refusal{431, "request header fields too large"};
  // bad_method serves only to obtain the HTTP parser's error category; the two exceptions mean
  // that the input ended early.
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() && ec != bhttp::error::end_of_stream &&
      ec != bhttp::error::partial_message)
    return Refusal{400, "bad request"};
  return std::nullopt;
}

}  // namespace ubff::http
