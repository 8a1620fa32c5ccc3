// The envelope writer: every JSON answer is {code, message, data} with its HTTP status, for
// successes, the system's own errors and backend errors alike.
// Thread safety: read-only after start.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <set>
#include <string>

#include "base/error.h"
#include "http/message.h"

namespace ubff::app {

struct Envelope {
  int64_t code = 200;
  std::string message;
  boost::json::value data;  // null unless success with a record
  int http_status = 200;
};

class ServiceResponser {
 public:
  explicit ServiceResponser(std::set<int32_t> error_sub_codes) : errorSubCodes(std::move(error_sub_codes)) {}

  // The envelope of a success carrying `data` (null for none).
  static Envelope SuccessResponse(boost::json::value data);
  // The envelope of an error, texts in the language of `lang` (an Accept-Language value).
  Envelope ErrorResponse(const Error& err, std::string_view lang) const;
  // Writes an envelope as the answer, its JSON reshaped for the caller and serialised once.
  static void Write(Envelope env, const http::JsonShaping& shaping, http::Response& resp);

  // A backend error code turned into an Error of the system.
  Error ServiceCode2ErrorCode(int32_t sub_code, int32_t internal_error_code, std::string localized_message) const;

 private:
  std::set<int32_t> errorSubCodes;
};

// RegisterServiceErrorCode: backend errors with these sub-codes are answered as ServerInternal.
ServiceResponser RegisterServiceErrorCode(std::set<int32_t> codes);

int ErrorCode2HttpCode(const Error& err);

// Whether `err` is a backend error whose first detail is the common error detail with this sub-code.
bool IsGrpcSubCode(const Error& err, int32_t code);

}  // namespace ubff::app
