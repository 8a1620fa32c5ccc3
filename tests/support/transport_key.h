// A password transport key pair made for a test: the private half as the service's setting, the
// public half to encrypt passwords the way clients do (RSA-OAEP with SHA-1, Base64).
#pragma once

#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace ubff::testsupport {

class TransportKey {
 public:
  TransportKey();
  // Only the public half, from the PEM a service hands out: Encrypt works, PrivateBase64 does not.
  explicit TransportKey(const std::string& public_pem);
  ~TransportKey();
  TransportKey(const TransportKey&) = delete;
  TransportKey& operator=(const TransportKey&) = delete;

  // The Base64 of the PKCS#8 PEM private key, as PasswordPrivateKey takes it.
  std::string PrivateBase64() const;
  std::string Encrypt(const std::string& password) const;

 private:
  EVP_PKEY* key_;
};

// The decoded value of one query parameter of a URL ("" when absent).
std::string QueryParam(const std::string& url, const std::string& name);

}  // namespace ubff::testsupport
