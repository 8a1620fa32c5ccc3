// Producers that read the whole directory, or a given list of ids, page by page: each returns at
// once with the consumer's end of a queue without buffer and runs its backend calls, one after
// the other, on a coroutine of its own, so that it is never more than one page ahead of its
// consumer. A result carries a page (possibly empty) or an error; after an error nothing more
// comes. The queue closes when the producer is done. A consumer that stops early drops (or
// cancels) its end: the producer then gives up its call in progress and ends.
// Callers run on a coroutine of the runtime (the producer runs beside it); the producer keeps a
// copy of what it needs of the caller's context, with the caller's deadline, and gives up when
// the caller's work is abandoned.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/ctx.h"
#include "base/error.h"
#include "qix/svc/org/organization.pb.h"
#include "qix/svc/user/user.pb.h"
#include "rt/channel.h"

namespace ubff::users {

struct ListUserResult {
  std::vector<qix::svc::user::User> users;
  std::optional<Error> err;
};

struct ListOrgResult {
  std::vector<qix::svc::org::Organization> orgs;
  std::optional<Error> err;
};

// Every user, 500 to a page, in the service's order, until the service's total is reached or a
// page comes back empty.
rt::Receiver<ListUserResult> AsyncListAllUsers(const app::Ctx& ctx);
// The users of `ids`, asked 50 ids at a time, in order; ids that cannot be read are left out.
rt::Receiver<ListUserResult> AsyncBatchGetUsers(const app::Ctx& ctx, std::vector<std::string> ids);
// Every organization, as AsyncListAllUsers.
rt::Receiver<ListOrgResult> AsyncListAllOrganizations(const app::Ctx& ctx);
// The organizations of `ids`, asked 50 ids at a time; within a result in no particular order.
rt::Receiver<ListOrgResult> AsyncBatchGetOrgs(const app::Ctx& ctx, std::vector<std::string> ids);

}  // namespace ubff::users
