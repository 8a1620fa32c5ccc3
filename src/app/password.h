// The password transport: clients send passwords RSA-OAEP (SHA-1) encrypted under the
// installation's public key, Base64 encoded; the user service gets them in plain form.
// Thread safety: the key is parsed once at start; every member may then be called at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/config.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace ubff::app {

class PasswordTransport {
 public:
  // The key is decoded and parsed once here; a key that does not parse makes every decode fail.
  explicit PasswordTransport(const config::Config& config);
  ~PasswordTransport();
  PasswordTransport(const PasswordTransport&) = delete;
  PasswordTransport& operator=(const PasswordTransport&) = delete;

  bool key_usable() const { return key_ != nullptr; }
  // The public half clients encrypt under (SPKI PEM); empty when passwords travel as they are.
  const std::string& public_key_pem() const { return public_key_pem_; }

  // DecodePassword: the plain password, or the one error "v1 password not supported".
  Result<std::string> DecodePassword(std::string_view transported) const;
  // What the user service gets: decoded when RawPwdToRpc, else the text as received.
  Result<std::string> ForBackend(std::string_view transported) const;

 private:
  bool raw_to_rpc_;
  EVP_PKEY* key_ = nullptr;
  std::string public_key_pem_;
};

}  // namespace ubff::app
