/*
 * Maps backend status codes to their names through one switch; Error::Text uses the names for its
 * "rpc error" texts.
 */
#include "base/backend_status.h"

namespace ubff {

std::string_view BackendCodeName(BackendCode code) {
  switch (code) {
    case BackendCode::Ok: return "OK";
    // The name has one "l" although the enumerator has two; keep the spelling, since it shows up
    // in error texts.
    case BackendCode::Cancelled: return "Canceled";
    case BackendCode::Unknown: return "Unknown";
    case BackendCode::InvalidArgument: return "InvalidArgument";
    case BackendCode::DeadlineExceeded: return "DeadlineExceeded";
    case BackendCode::NotFound: return "NotFound";
    case BackendCode::AlreadyExists: return "AlreadyExists";
    case BackendCode::PermissionDenied: return "PermissionDenied";
    case BackendCode::ResourceExhausted: return "ResourceExhausted";
    case BackendCode::FailedPrecondition: return "FailedPrecondition";
    case BackendCode::Aborted: return "Aborted";
    case BackendCode::OutOfRange: return "OutOfRange";
    case BackendCode::Unimplemented: return "Unimplemented";
    case BackendCode::Internal: return "Internal";
    case BackendCode::Unavailable: return "Unavailable";
    case BackendCode::DataLoss: return "DataLoss";
    case BackendCode::Unauthenticated: return "Unauthenticated";
  }
  // Reached by a number cast to the enum without an enumerator, such as 17; Error::Text then
  // prints "Code(17)" instead of a name.
  return {};
}

}  // namespace ubff
