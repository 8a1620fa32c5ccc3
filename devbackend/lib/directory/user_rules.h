// What the directory demands of users before it stores them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "devbackend/lib/directory/fault.h"
#include "devbackend/lib/directory/user_table.h"

namespace ubff::devbackend {

// Passwords of 6 to 128 characters are accepted.
std::optional<Fault> CheckPasswordPolicy(std::string_view password);

// Checks the users one call stores, against the stored users and against each other: a name is
// required, and name, e-mail and phone are unique.
class IdentityClaims {
 public:
  explicit IdentityClaims(const UserTable& users) : users_(users) {}
  // `self_id`: the stored user being changed, which may keep its own identities.
  std::optional<Fault> Claim(const qix::svc::user::User& user, std::string_view self_id = {});

 private:
  const UserTable& users_;
  std::set<std::string> names_;
  std::set<std::string> emails_;
  std::set<std::string> phones_;
};

}  // namespace ubff::devbackend
