// Integrated applications as the single-sign-on flows see them, and their redirects.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/ctx.h"
#include "app/outcome.h"
#include "app/responser.h"
#include "qix/svc/application/application.pb.h"

namespace ubff::sso {

using Application = qix::svc::application::Application;

// The application of a key; nothing when the call succeeds without one.
Result<std::optional<Application>> GetApplicationByAppKey(const app::Ctx& ctx, const std::string& app_key);

// CheckAndGetApplicationByKey: an enabled application, or the error "应用已被禁用".
Result<Application> CheckAndGetApplicationByKey(const app::Ctx& ctx, const std::string& app_key);

// What an OAuth code or a CAS ticket-granting ticket stands for, kept as a Redis hash.
struct Grant {
  std::string app_key;
  std::string user_id;
};
// Writes the hash and its lifetime in one round trip.
// Whether the application's access list lets the user in: 30007 when it does not, ServerInternal
// when the application service cannot tell. `flow` names the flow in the log.
Status CheckUserAccess(const app::Ctx& ctx, std::string_view flow, const Application& app, const std::string& user_id);

Status StoreGrant(const app::Ctx& ctx, const std::string& key, const Grant& grant, int64_t seconds);
// The stored grant; empty members when the key or a field is missing.
Result<Grant> ReadGrant(const app::Ctx& ctx, const std::string& key);

// What an authorize flow came to: the application when it was read (the redirect needs it even
// when a later step failed), and the credential issued (say {"code", code}) or why there is none.
struct Issued {
  std::optional<Application> app;
  Result<std::pair<std::string, std::string>> credential;
};

// The 302 of an authorize route: back to `redirect_uri` with the issued credential, or with
// "error_code" and "error" for a failure. A browser is only ever sent to the application's
// own address: when `redirect_uri` cannot be shown to be on the host of the application's
// `login_callback_addr`, the failure (or a 30006 for a success) is answered through the envelope.
// The application is read here when the flow did not read it. The audit event names the
// application as its caller.
app::Outcome<app::Redirect> AuthorizeRedirect(const app::Ctx& ctx, std::string_view flow, const std::string& app_key,
                                              const std::string& redirect_uri, Issued issued);

}  // namespace ubff::sso
