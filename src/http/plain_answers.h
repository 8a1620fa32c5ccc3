// The answers the server gives by itself, in plain text: its own failures, and the refusal of a
// request whose header or body cannot be read.
#pragma once

#include <boost/system/error_code.hpp>

#include <optional>
#include <string>

#include "http/message.h"

namespace ubff::http {

Response PlainAnswer(int status, std::string text);

// The answer a request gets when its body cannot be read: past the size limit, or malformed.
// Nothing when the client simply went away.
struct Refusal {
  int status;
  std::string text;
};
std::optional<Refusal> RefusalOf(boost::system::error_code ec);

}  // namespace ubff::http
