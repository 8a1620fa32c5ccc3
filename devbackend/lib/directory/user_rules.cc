/*
 * Checks passwords for length and users for missing or taken identities, and reports the first
 * fault found or nullopt. Nothing here locks: Claim reads the user table, so its caller holds the
 * state's mutex until the users are stored.
 */
#include "devbackend/lib/directory/user_rules.h"

#include <algorithm>

#include "devbackend/lib/directory/faults.h"

namespace ubff::devbackend {
namespace {

constexpr size_t kMinPasswordChars = 6;
constexpr size_t kMaxPasswordChars = 128;

// UTF-8 characters: every byte but continuation bytes starts one.
size_t Characters(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::optional<Fault> CheckPasswordPolicy(std::string_view password) {
  const size_t n = Characters(password);
  // Counted in characters, not bytes: five two-byte letters are 10 bytes but only 5 characters,
  // and are refused.
  if (n < kMinPasswordChars || n > kMaxPasswordChars) return faults::PasswordRejected();
  return std::nullopt;
}

std::optional<Fault> IdentityClaims::Claim(const qix::svc::user::User& user, std::string_view self_id) {
  if (user.name().empty()) return faults::UserNameRequired();
  if (auto fault = users_.CheckUnique(user, self_id)) return fault;
  if (!names_.insert(user.name()).second) return faults::UserNameExists(user.name());
  // An empty e-mail or phone is not claimed, so many users may have none.
  if (!user.email().empty() && !emails_.insert(user.email()).second) return faults::UserEmailExists(user.email());
  if (!user.phone().empty() && !phones_.insert(user.phone()).second) return faults::UserPhoneExists(user.phone());
  return std::nullopt;
}

}  // namespace ubff::devbackend
