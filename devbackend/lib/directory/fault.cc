/*
 * Turns a refusal into the gRPC status of a whole call or into one item's error in a batch answer.
 */
#include "devbackend/lib/directory/fault.h"

#include "devbackend/lib/errors.h"

namespace ubff::devbackend {

grpc::Status ToStatus(const grpc::ServerContextBase& ctx, const Fault& fault) {
  return BackendError(ctx, fault.sub_code, fault.internal_error_code, fault.english, fault.chinese, fault.status);
}

qix::svc::user::ErrorDetail ToBatchError(const grpc::ServerContextBase& ctx, const Fault& fault) {
  qix::svc::user::ErrorDetail detail;
  detail.set_code(static_cast<qix::svc::user::ErrorCode>(fault.sub_code));
  detail.set_detail(fault.english);
  // Only this message follows the caller's language; the detail above stays English.
  detail.set_friendly_message(WantsChinese(ctx) ? fault.chinese : fault.english);
  return detail;
}

}  // namespace ubff::devbackend
