// The directory keeps salted hashes, never passwords.
#include <gtest/gtest.h>

#include "devbackend/lib/directory/password_hasher.h"

namespace ubff {
namespace {

using devbackend::PasswordHasher;

// Checks the text format of stored password hashes and that they verify against the right secret
// alone. The scheme and round count sit in the hash string, so the static Verify needs no hasher
// with matching settings.
TEST(DirectoryPasswordHasher, SaltedHashesVerifyOnlyTheirSecret) {
  const PasswordHasher slow(100'000);
  const PasswordHasher cheap(1);
  const std::string a = slow.Hash("Passw0rd!");
  const std::string b = slow.Hash("Passw0rd!");
  EXPECT_NE(a, b);  // fresh salt each time: equal passwords do not show
  EXPECT_TRUE(a.starts_with("pbkdf2-sha256$100000$"));
  EXPECT_EQ(a.find("Passw0rd"), std::string::npos);
  EXPECT_TRUE(PasswordHasher::Verify("Passw0rd!", a));
  EXPECT_TRUE(PasswordHasher::Verify("Passw0rd!", b));
  EXPECT_FALSE(PasswordHasher::Verify("passw0rd!", a));
  EXPECT_FALSE(PasswordHasher::Verify("", a));

  const std::string c = cheap.Hash("Passw0rd!");
  EXPECT_TRUE(c.starts_with("pbkdf2-sha256$1$"));
  EXPECT_TRUE(PasswordHasher::Verify("Passw0rd!", c));
  // The local stack's default; no round count below one.
  EXPECT_TRUE(PasswordHasher(devbackend::kLocalHashRounds).Hash("x").starts_with("pbkdf2-sha256$1000$"));
  EXPECT_TRUE(PasswordHasher(0).Hash("x").starts_with("pbkdf2-sha256$1$"));

  // Malformed input must give false, not an exception. The last entry is c with its round count
  // replaced: the search from 14 starts after the first dollar sign and finds the one behind the
  // 1, so the salt and hash still belong to the password.
  for (const std::string& bad :
       std::vector<std::string>{"", "pbkdf2-sha256$1$zz$00", "md5$1$00$00", a.substr(0, a.size() - 2),
                                "pbkdf2-sha256$0" + c.substr(c.find('$', 14))}) {
    EXPECT_FALSE(PasswordHasher::Verify("Passw0rd!", bad)) << bad;
  }
}

TEST(DirectoryPasswordHasher, HashAllKeepsOrderAndLeavesEmptySecretsUnhashed) {
  const PasswordHasher cheap(1);
  const std::vector<std::string> secrets = {"one-secret", "", "two-secret", "three-secret"};
  const auto hashes = cheap.HashAll(secrets);
  ASSERT_EQ(hashes.size(), secrets.size());
  EXPECT_TRUE(hashes[1].empty());
  for (size_t i : {0u, 2u, 3u}) {
    EXPECT_TRUE(PasswordHasher::Verify(secrets[i], hashes[i])) << i;
    // Pairs each hash with another entry's secret to catch results in the wrong order: 0 with 2, 2
    // with 0, and 3 with the empty secret at 1.
    EXPECT_FALSE(PasswordHasher::Verify(secrets[(i + 2) % 4], hashes[i])) << i;
  }
}

}  // namespace
}  // namespace ubff
