/*
 * Wraps an OpenSSL RSA key that is either generated whole or read from a public PEM, and encrypts
 * with its public half. The object owns key_, which is null when no key could be made or read.
 * QueryParam is a separate helper for picking values out of URLs.
 */
#include "support/transport_key.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <boost/url/parse.hpp>

#include "base/encoding.h"

namespace ubff::testsupport {

TransportKey::TransportKey() : key_(EVP_RSA_gen(2048)) {}
TransportKey::TransportKey(const std::string& public_pem) : key_(nullptr) {
  // The BIO reads straight from the string's memory without copying it, so the string must stay
  // unchanged until the BIO is freed.
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  key_ = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
}
TransportKey::~TransportKey() { EVP_PKEY_free(key_); }

std::string TransportKey::PrivateBase64() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
  char* pem = nullptr;
  // `pem` points into the BIO's own buffer, so the bytes are copied out before BIO_free.
  long n = BIO_get_mem_data(bio, &pem);
  std::string out = Base64Encode(std::string(pem, static_cast<size_t>(n)));
  BIO_free(bio);
  return out;
}

std::string TransportKey::Encrypt(const std::string& password) const {
  if (!key_) return {};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1());
  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1());
  size_t len = 0;
  // With a null output this call only reports the room needed: 256 bytes for a 2048-bit key. OAEP
  // with SHA-1 takes 42 of them, which leaves at most 214 for the password.
  EVP_PKEY_encrypt(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  std::string out(len, '\0');
  EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                   reinterpret_cast<const unsigned char*>(password.data()), password.size());
  EVP_PKEY_CTX_free(ctx);
  out.resize(len);
  return Base64Encode(out);
}

std::string QueryParam(const std::string& url, const std::string& name) {
  // Needs a full URI with its scheme; a relative one such as "/login?code=1" does not parse and
  // gives "".
  auto u = boost::urls::parse_uri(url);
  if (!u) return {};
  // The first of several parameters with the same name wins.
  for (auto p : u->params())
    if (p.key == name) return p.value;
  return {};
}

}  // namespace ubff::testsupport
