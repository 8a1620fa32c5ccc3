/*
 * Turns secrets into self-describing text and checks a secret against such text. Hash joins
 * scheme, rounds, hex salt and hex hash with "$"; Verify splits them, derives the hash again with
 * the stored salt and rounds, and compares. Because the rounds come from the text, changing
 * rounds_ does not affect the checking of text made earlier.
 */
#include "devbackend/lib/directory/password_hasher.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <boost/algorithm/hex.hpp>
#include <boost/algorithm/string/split.hpp>
#include <charconv>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "devbackend/lib/directory/random_hex.h"

namespace ubff::devbackend {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

std::string Derive(std::string_view secret, const std::string& salt, int rounds) {
  unsigned char out[kHashBytes];
  if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), rounds,
                        EVP_sha256(), sizeof out, out) != 1) {
    throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
  }
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

}  // namespace

// PBKDF2 needs at least one round, so a smaller argument becomes 1.
PasswordHasher::PasswordHasher(int rounds) : rounds_(std::max(rounds, 1)) {}

std::string PasswordHasher::Hash(std::string_view secret) const {
  const std::string salt_hex = RandomHex(kSaltBytes);
  const std::string hash = Derive(secret, boost::algorithm::unhex(salt_hex), rounds_);
  std::string hash_hex;
  boost::algorithm::hex_lower(hash.begin(), hash.end(), std::back_inserter(hash_hex));
  return fmt::format("{}${}${}${}", kScheme, rounds_, salt_hex, hash_hex);
}

std::vector<std::string> PasswordHasher::HashAll(const std::vector<std::string>& secrets) const {
  std::vector<std::string> out(secrets.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each fetch from next hands out a different index, so no two threads write the same element
    // of out, which has its full size from the start. An empty secret leaves an empty string,
    // which Verify refuses.
    for (size_t i = next++; i < secrets.size(); i = next++) {
      if (!secrets[i].empty()) out[i] = Hash(secrets[i]);
    }
  };
  // hardware_concurrency may return 0, hence the minimum of 1. The calling thread works too, so 8
  // hardware threads and 3 secrets start two extra threads.
  const size_t helpers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), secrets.size());
  std::vector<std::jthread> threads;
  for (size_t t = 1; t < helpers; ++t) threads.emplace_back(work);
  work();
  return out;
}

bool PasswordHasher::Verify(std::string_view secret, std::string_view encoded) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, encoded, [](char c) { return c == '$'; });
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  int rounds = 0;
  const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), rounds);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || rounds < 1) return false;
  std::string salt;
  std::string expected;
  try {
    salt = boost::algorithm::unhex(parts[2]);
    expected = boost::algorithm::unhex(parts[3]);
  } catch (const boost::algorithm::hex_decode_error&) {
    return false;
  }
  // The comparison reads kHashBytes from both buffers, so a shorter hash must be refused first.
  // The time CRYPTO_memcmp takes does not depend on where the bytes differ.
  if (expected.size() != kHashBytes) return false;
  const std::string actual = Derive(secret, salt, rounds);
  return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

}  // namespace ubff::devbackend
