#include "app/responser.h"

#include <boost/json/serialize.hpp>

#include "base/error_codes.h"
#include "base/json_sorted.h"
#include "http/json_rewrite.h"
#include "rpc/error_detail.h"

namespace ubff::app {

Envelope ServiceResponser::SuccessResponse(boost::json::value data) {
  return Envelope{200, std::string(kSucceedMessage), std::move(data), 200};
}

int ErrorCode2HttpCode(const Error& err) {
  switch (err.GetErrCode()) {
    case 500: return 500;
    case 20001:
    case 30002: return 401;
    default: return 200;
  }
}

Error ServiceResponser::ServiceCode2ErrorCode(int32_t sub_code, int32_t internal_error_code,
                                              std::string localized_message) const {
  if (errorSubCodes.contains(sub_code)) return errs::ServerInternal;
  return Error::Code(internal_error_code, std::move(localized_message));
}

Envelope ServiceResponser::ErrorResponse(const Error& err, std::string_view lang) const {
  const Error& cause = err.Cause();
  auto coded = [&](const Error& e, int status) { return Envelope{e.GetErrCode(), e.GetMessage(lang), nullptr, status}; };
  if (cause.IsCode()) return coded(cause, ErrorCode2HttpCode(cause));
  if (cause.IsBackend()) {
    auto detail = rpc::FirstErrorDetail(cause.status());
    if (detail.kind == rpc::DetailKind::None) return coded(errs::ServerInternal, 500);
    if (detail.kind == rpc::DetailKind::CommonError) {
      const auto& e = detail.detail.error();
      Error mapped = ServiceCode2ErrorCode(e.sub_code(), e.internal_error_code(), e.localized_message());
      return coded(mapped, ErrorCode2HttpCode(mapped));
    }
  }
  return Envelope{500, err.Text(), nullptr, 200};
}

void ServiceResponser::Write(Envelope env, const http::JsonShaping& shaping, http::Response& resp) {
  boost::json::value doc = boost::json::object();
  auto& obj = doc.as_object();
  obj.reserve(3);
  obj.emplace("code", env.code);
  obj.emplace("message", std::move(env.message));
  obj.emplace("data", std::move(env.data));
  if (shaping.renames) http::RenameKeys(doc, *shaping.renames);
  std::string body;
  if (shaping.removals) {
    for (const auto& path : *shaping.removals) http::RemovePath(obj, path);
    body = SerializeSorted(doc);
  } else {
    body = boost::json::serialize(doc);
  }
  resp.SetBody(env.http_status, std::string(http::kJsonContentType), std::move(body));
}

ServiceResponser RegisterServiceErrorCode(std::set<int32_t> codes) { return ServiceResponser(std::move(codes)); }

bool IsGrpcSubCode(const Error& err, int32_t code) {
  const Error& cause = err.Cause();
  if (!cause.IsBackend()) return false;
  auto detail = rpc::FirstErrorDetail(cause.status());
  return detail.kind == rpc::DetailKind::CommonError && detail.detail.error().sub_code() == code;
}

}  // namespace ubff::app
