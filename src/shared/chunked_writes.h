// Writers that create or upsert more records than one backend call should carry: 50 to a call,
// one call after the other, on the caller's fiber. A failure ends the writing at once; the chunks
// written before it stay written, and their ids are not returned.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/ctx.h"
#include "base/result.h"
#include "qix/svc/org/organization.pb.h"
#include "qix/svc/user/user.pb.h"

namespace ubff::users {

// The records each backend call carries.
inline constexpr std::size_t kChunkedWriteSize = 50;

// Creates the users that do not exist and updates those that do: the ids of each chunk's
// created users, then of its updated ones, chunk after chunk.
Result<std::vector<std::string>> BatchUpsertUsers(const app::Ctx& ctx, const std::vector<qix::svc::user::User>& users);

// Creates the organizations (name, description, pid, extension, user_pool_id, full_name,
// create_by and code of each are sent): the ids of those created. A chunk in which some
// organizations failed fails as a whole, with "key:message" of each failed one joined by "; ".
Result<std::vector<std::string>> BatchCreateOrgs(const app::Ctx& ctx,
                                                 const std::vector<qix::svc::org::Organization>& orgs);

}  // namespace ubff::users
