// User lookups many routes share: one user by identity, many by id, and names for audit texts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ctx.h"
#include "base/result.h"
#include "qix/svc/user/user.pb.h"

namespace ubff::users {

// Asks by the first non-empty of id, name, outer_id (in that order); UserIdentityMissing
// without a call when all are empty. Backend failures come back unchanged.
Result<std::optional<qix::svc::user::User>> GetUserByIdentity(const app::Ctx& ctx, std::string_view id,
                                                              std::string_view outer_id, std::string_view name);

// The users that could be read, by id: an id missing from the map could not be read.
Result<std::map<std::string, qix::svc::user::User>> BatchGetUsers(const app::Ctx& ctx,
                                                                  const std::vector<std::string>& ids);

// The names (the id where a name is empty) of the users found, joined with ","; for audit
// texts, so it never fails: what cannot be read is left out.
std::string UserNames(const app::Ctx& ctx, const std::vector<std::string>& ids);

}  // namespace ubff::users
