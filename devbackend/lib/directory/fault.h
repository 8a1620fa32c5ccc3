// A refusal of the directory, before it becomes a gRPC status: the sub-code, the code the HTTP
// envelope shows, and the message in English and Simplified Chinese. The directory's rules return
// these; the services turn them into statuses in the caller's language, the seed into exceptions.
#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <cstdint>
#include <expected>
#include <string>

#include "qix/svc/user/common.pb.h"

namespace ubff::devbackend {

struct Fault {
  int32_t sub_code = 0;
  int32_t internal_error_code = 0;
  std::string english;
  std::string chinese;
  grpc::StatusCode status = grpc::StatusCode::FAILED_PRECONDITION;
};

template <class T>
using Outcome = std::expected<T, Fault>;

// Passes a fault on from a function that returns Outcome<T> or std::optional<Fault>.
inline std::unexpected<Fault> Refuse(Fault f) { return std::unexpected<Fault>(std::move(f)); }

// The status a real backend sends: one common error detail in the caller's language.
grpc::Status ToStatus(const grpc::ServerContextBase& ctx, const Fault& fault);

// The per-item error of a batch answer.
qix::svc::user::ErrorDetail ToBatchError(const grpc::ServerContextBase& ctx, const Fault& fault);

}  // namespace ubff::devbackend
