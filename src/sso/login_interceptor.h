// Asked by the gateway before a login attempt: refuses it while the account is locked.
#pragma once

#include "app/ctx.h"
#include "app/outcome.h"

namespace ubff::sso {

Status LoginInterceptor(const app::Ctx& ctx, const app::NoRequest& req);

}  // namespace ubff::sso
