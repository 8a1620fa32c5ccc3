// Who holds access entries for an application, read in pages.
#pragma once

#include <string>
#include <vector>

#include "app/ctx.h"
#include "base/result.h"

namespace ubff::users {

// The ids of every user holding an access entry (of any effect) for the application: a probe for
// the total, then pages of 200, at most 8 at once. Any failed page fails the whole listing: a
// partial list would make users with access look like users without.
Result<std::vector<std::string>> GetAllApplicationAuthedUserIds(const app::Ctx& ctx, const std::string& app_id);

}  // namespace ubff::users
