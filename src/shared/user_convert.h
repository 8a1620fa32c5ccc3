// Conversions between the HTTP user records and the user service's messages. Pure: no calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "qix/svc/user/user.pb.h"
#include "shared/user_types.h"

namespace ubff::users {

// Turns the password a client sent into the one the user service gets; chosen by the caller.
using PasswordTransform = std::function<Result<std::string>(const std::string&)>;

// No service user gives no HTTP user. The password is never copied.
std::optional<User> PbUser2User(const qix::svc::user::User* user);
std::optional<SimpleUser> PbUser2SimpleUser(const qix::svc::user::User* user);

// No HTTP user gives no service user. Fails with PasswordInvalid when the transform fails.
Result<std::optional<qix::svc::user::User>> User2PbUser(const User* user, const PasswordTransform& transform);
// In order; the first failing user fails the whole list.
Result<std::vector<qix::svc::user::User>> Users2PbUsers(const std::vector<User>& users,
                                                        const PasswordTransform& transform);

// Copies the keys the service filter shares; create_by is left to the one query that honours it.
qix::svc::user::UserQueryFilter UserQueryFilter2Pb(const UserQueryFilter& filter);

}  // namespace ubff::users
