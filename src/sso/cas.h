// The CAS-style ticket flow, and the single-sign-on session routes.
#pragma once

#include "app/ctx.h"
#include "app/outcome.h"
#include "sso/types.h"

namespace ubff::sso {

app::Outcome<app::Redirect> CASAuthorize(const app::Ctx& ctx, const CASAuthorizeRequest& req);
// The ticket-granting ticket stays stored, so it can be exchanged more than once until it expires.
Result<CASGetServiceTicketByTGTResponse> GetServiceTicketByTGT(const app::Ctx& ctx, const CASGetServiceTicketByTGTRequest& req);
Result<CASVerifyTicketResponse> VerifyTicket(const app::Ctx& ctx, const CASVerifyTicketRequest& req);
app::Outcome<void> LogoutByToken(const app::Ctx& ctx, const SsoLogoutByTokenRequest& req);
// Succeeds when the application is known and enabled; no user, token or session is read.
Status IsLogin(const app::Ctx& ctx, const IsLoginRequest& req);

}  // namespace ubff::sso
