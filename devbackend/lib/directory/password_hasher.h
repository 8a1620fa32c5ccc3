// Salted password hashes (PBKDF2-HMAC-SHA256): the directory keeps these, never a password.
// The encoded form names its own round count, so hashes made with either setting verify.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ubff::devbackend {

// The stand-in's default round count: cheap enough that a batch of fifty new users is hashed well
// within a per-call timeout on a busy machine, and still a real key derivation. A directory that
// keeps real passwords uses far more.
inline constexpr int kLocalHashRounds = 1'000;

class PasswordHasher {
 public:
  // `rounds`: PBKDF2 iterations of each new hash (at least 1).
  explicit PasswordHasher(int rounds);

  // "pbkdf2-sha256$<rounds>$<salt hex>$<hash hex>", with a fresh 16-byte salt.
  std::string Hash(std::string_view secret) const;
  // Hashes each non-empty secret (an empty one gives an empty hash) spread over the cores: a
  // batch of users should not take one core's time per password.
  std::vector<std::string> HashAll(const std::vector<std::string>& secrets) const;
  // Whether `secret` is the one `encoded` was made from; false for an empty or malformed hash.
  static bool Verify(std::string_view secret, std::string_view encoded);

 private:
  int rounds_;
};

}  // namespace ubff::devbackend
