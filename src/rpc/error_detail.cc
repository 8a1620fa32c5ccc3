/*
 * Converts between gRPC statuses and the program's own, whose `details` bytes hold a serialized
 * status message with typed details.
 */
#include "rpc/error_detail.h"

#include "rpc/status.pb.h"

namespace ubff::rpc {

FirstDetail FirstErrorDetail(const BackendStatus& status) {
  FirstDetail out;
  if (status.details.empty()) return out;
  ubff::rpc::Status st;
  // Bytes that do not parse are reported as None, just like a status without details.
  if (!st.ParseFromString(status.details) || st.details_size() == 0) return out;
  out.kind = DetailKind::Other;
  // UnpackTo returns false when the detail is of another type, which leaves the kind at Other.
  if (st.details(0).UnpackTo(&out.detail) && out.detail.has_error()) out.kind = DetailKind::CommonError;
  return out;
}

BackendStatus FromGrpc(const grpc::Status& status) {
  return {static_cast<BackendCode>(status.error_code()), status.error_message(), status.error_details()};
}

grpc::Status StatusWithDetail(grpc::StatusCode code, const std::string& message, const qix::common::ErrorDetail& detail) {
  ubff::rpc::Status st;
  st.set_code(code);
  st.set_message(message);
  st.add_details()->PackFrom(detail);
  return grpc::Status(code, message, st.SerializeAsString());
}

}  // namespace ubff::rpc
