#include "rpc/error_detail.h"

#include "rpc/status.pb.h"

namespace ubff::rpc {

FirstDetail FirstErrorDetail(const grpc::Status& status) {
  FirstDetail out;
  if (status.error_details().empty()) return out;
  ubff::rpc::Status st;
  if (!st.ParseFromString(status.error_details()) || st.details_size() == 0) return out;
  out.kind = DetailKind::Other;
  if (st.details(0).UnpackTo(&out.detail) && out.detail.has_error()) out.kind = DetailKind::CommonError;
  return out;
}

grpc::Status StatusWithDetail(grpc::StatusCode code, const std::string& message, const qix::common::ErrorDetail& detail) {
  ubff::rpc::Status st;
  st.set_code(code);
  st.set_message(message);
  st.add_details()->PackFrom(detail);
  return grpc::Status(code, message, st.SerializeAsString());
}

}  // namespace ubff::rpc
