// Reading the error detail a backend attaches to a failed call.
#pragma once

#include <grpcpp/support/status.h>

#include "base/backend_status.h"
#include "qix/common/errors.pb.h"

namespace ubff::rpc {

enum class DetailKind {
  None,         // the status carries no details (transport failures, time-outs)
  CommonError,  // the first detail is the common error detail and its `error` is set
  Other,        // details present, but the first is of another type or its `error` is empty
};

struct FirstDetail {
  DetailKind kind = DetailKind::None;
  qix::common::ErrorDetail detail;
};

FirstDetail FirstErrorDetail(const BackendStatus& status);

// A gRPC status as the rest of the program knows it.
BackendStatus FromGrpc(const grpc::Status& status);

// A status carrying one common error detail (for stand-in and fake backends).
grpc::Status StatusWithDetail(grpc::StatusCode code, const std::string& message, const qix::common::ErrorDetail& detail);

}  // namespace ubff::rpc
