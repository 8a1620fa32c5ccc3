// A backend call's failure as its transport reported it, in terms that need no RPC library: the
// status code, the message and the details the backend attached (a serialized status record).
#pragma once

#include <string>
#include <string_view>

namespace ubff {

// The numbering is the wire's, so a transport converts a code with a cast.
enum class BackendCode : int {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

struct BackendStatus {
  BackendCode code = BackendCode::Unknown;
  std::string message;
  std::string details;  // empty when the backend attached none
};

// The name the wire gives a code ("Unavailable", "DeadlineExceeded", ...); empty for a number it
// does not define.
std::string_view BackendCodeName(BackendCode code);

}  // namespace ubff
