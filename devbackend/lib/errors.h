// Errors as real backends give them: a gRPC status carrying one common error detail with the
// service's sub-code, the code the HTTP envelope shows, and a message in the caller's language.
#pragma once

#include <grpcpp/server_context.h>

#include <cstdint>
#include <string_view>

namespace ubff::devbackend {

// Whether the call's "lang" metadata asks for Chinese (Simplified is answered for every zh).
bool WantsChinese(const grpc::ServerContextBase& ctx);

grpc::Status BackendError(const grpc::ServerContextBase& ctx, int32_t sub_code, int32_t internal_error_code,
                          std::string_view english, std::string_view chinese,
                          grpc::StatusCode code = grpc::StatusCode::FAILED_PRECONDITION);

}  // namespace ubff::devbackend
