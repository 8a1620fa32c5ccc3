#include "app/password.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "base/encoding.h"

namespace ubff::app {
namespace {

EVP_PKEY* ParseKey(const std::string& base64_pem) {
  auto pem = Base64Decode(base64_pem);
  if (!pem) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return nullptr;
  // PKCS#8 ("BEGIN PRIVATE KEY") only, and only RSA.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key && (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || pem->find("-----BEGIN PRIVATE KEY-----") == std::string::npos)) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

std::string PublicKeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  std::string pem;
  if (PEM_write_bio_PUBKEY(bio, key) == 1) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(len));
  }
  BIO_free(bio);
  return pem;
}

}  // namespace

PasswordTransport::PasswordTransport(const config::Config& config) : raw_to_rpc_(config.RawPwdToRpc) {
  if (raw_to_rpc_) key_ = ParseKey(config.PasswordPrivateKey);
  if (key_) public_key_pem_ = PublicKeyPem(key_);
}

PasswordTransport::~PasswordTransport() { EVP_PKEY_free(key_); }

Result<std::string> PasswordTransport::DecodePassword(std::string_view transported) const {
  const Error unsupported = Error::Plain("v1 password not supported");
  auto cipher = Base64Decode(transported);
  if (!cipher || !key_) return Fail(unsupported);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr);
  if (!ctx) return Fail(unsupported);
  std::string plain;
  size_t len = 0;
  bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) == 1 &&
            EVP_PKEY_decrypt(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(cipher->data()), cipher->size()) == 1;
  if (ok) {
    plain.resize(len);
    ok = EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                          reinterpret_cast<const unsigned char*>(cipher->data()), cipher->size()) == 1;
    plain.resize(len);
  }
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return Fail(unsupported);
  return plain;
}

Result<std::string> PasswordTransport::ForBackend(std::string_view transported) const {
  if (!raw_to_rpc_) return std::string(transported);
  return DecodePassword(transported);
}

}  // namespace ubff::app
