/*
 * Builds gRPC error statuses that carry an ErrorDetail, choosing the localized text by the call's
 * "lang" metadata. The status message and the detail's plain message stay English whatever the
 * language.
 */
#include "devbackend/lib/errors.h"

#include <boost/algorithm/string/predicate.hpp>

#include "qix/common/errors.pb.h"
#include "rpc/error_detail.h"

namespace ubff::devbackend {

bool WantsChinese(const grpc::ServerContextBase& ctx) {
  auto it = ctx.client_metadata().find("lang");
  if (it == ctx.client_metadata().end()) return false;
  // Metadata values are not null-terminated, so the length must be passed along. "zh", "zh-CN" and
  // "ZH-tw" then match alike.
  std::string_view lang(it->second.data(), it->second.size());
  return boost::istarts_with(lang, "zh");
}

grpc::Status BackendError(const grpc::ServerContextBase& ctx, int32_t sub_code, int32_t internal_error_code,
                          std::string_view english, std::string_view chinese, grpc::StatusCode code) {
  qix::common::ErrorDetail detail;
  auto* e = detail.mutable_error();
  e->set_sub_code(sub_code);
  e->set_internal_error_code(internal_error_code);
  e->set_message(std::string(english));
  e->set_localized_message(std::string(WantsChinese(ctx) ? chinese : english));
  return rpc::StatusWithDetail(code, std::string(english), detail);
}

}  // namespace ubff::devbackend
