// User lookups many routes share: one user by identity, many by id, and names for audit texts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ctx.h"
#include "app/outcome.h"
#include "base/result.h"
#include "qix/svc/user/user.pb.h"

namespace ubff::users {

// Asks by the first non-empty of id, name, outer_id (in that order); UserIdentityMissing
// without a call when all are empty. Backend failures come back unchanged.
Result<std::optional<qix::svc::user::User>> GetUserByIdentity(const app::Ctx& ctx, std::string_view id,
                                                              std::string_view outer_id, std::string_view name);

// The user a request names: a lookup that answers without a user is UserNotFound, so that
// nothing is read or changed for nobody. Failures that are not a backend's (no identity, no
// user) are logged as "<failure> error: ...", e.g. failure "DeleteUser failed, GetUserById".
Result<qix::svc::user::User> FindUser(const app::Ctx& ctx, std::string_view failure, std::string_view id,
                                      std::string_view outer_id, std::string_view name);

// A user's settings; none count as an empty map.
Result<std::map<std::string, std::string>> ReadUserSettings(const app::Ctx& ctx, const std::string& id);
// Sets the listed keys of a user's settings (only those; an empty list still calls).
Status WriteUserSettings(const app::Ctx& ctx, const std::string& id,
                         const std::vector<std::pair<std::string_view, std::string>>& updates);

// The users that could be read, by id: an id missing from the map could not be read.
Result<std::map<std::string, qix::svc::user::User>> BatchGetUsers(const app::Ctx& ctx,
                                                                  const std::vector<std::string>& ids);

// The names (the id where a name is empty) of the users found, joined with ","; for audit
// texts, so it never fails: what cannot be read is left out.
std::string UserNames(const app::Ctx& ctx, const std::vector<std::string>& ids);
// The same from the operation's audit facts when it read the users, else read now.
std::string UserNames(const app::Ctx& ctx, const app::AuditFacts& facts, const std::vector<std::string>& ids);
// The joined names of users already read.
std::string JoinedNames(const std::map<std::string, qix::svc::user::User>& found);
// A user's name for an audit text: the id when the name is empty.
std::string NameOf(const qix::svc::user::User& user);
// The audit facts of a change to one user: its name when the operation read it.
app::AuditFacts NamedIfRead(const std::optional<qix::svc::user::User>& user);

}  // namespace ubff::users
