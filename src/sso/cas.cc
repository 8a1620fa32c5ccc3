/*
 * Runs the CAS-style flow and the logout by application token. CASAuthorize checks the address,
 * the application and the user's access, stores a grant in Redis as the ticket-granting ticket and
 * sends the browser back with a service ticket. GetServiceTicketByTGT turns a stored grant into a
 * further service ticket, and VerifyTicket lets an application that knows its secret learn whose
 * ticket it holds. Service tickets are application access tokens, so the token service both makes
 * and checks them.
 */
#include "sso/cas.h"

#include "app/service_context.h"
#include "base/encoding.h"
#include "base/error_codes.h"
#include "qix/svc/application/application.grpc.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "shared/security_settings.h"
#include "sso/applications.h"
#include "sso/redis_keys.h"
#include "sso/tokens.h"
#include "sso/uri.h"

namespace ubff::sso {
namespace {

using qix::svc::application::ApplicationService;
using qix::svc::user::TokenService;

// TicketFor writes under this prefix and GetServiceTicketByTGT reads under it; changing it makes
// the tickets already stored unreachable.
constexpr std::string_view kTicketGrantingTicketKey = "wuvo:user:cas_auth_ticket:";

// A service ticket: an application access token without refresh token.
Result<std::string> NewServiceTicket(const app::Ctx& ctx, const std::string& app_key, const std::string& user_id) {
  auto lifetime = shared::GetAccessTokenExpire(ctx);
  if (!lifetime) return Fail(lifetime.error());
  qix::svc::user::GenerateApplicationTokenRequest gen;
  gen.set_application_id(app_key);
  gen.set_user_id(user_id);
  gen.mutable_generate_access_token()->set_expire_in(*lifetime);
  auto token = ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::GenerateApplicationToken, gen);
  if (!token) return Fail(token.error());
  return token->token().access_token();
}

// A service ticket for the user at the application, after its ticket-granting ticket is stored.
Result<std::pair<std::string, std::string>> TicketFor(const app::Ctx& ctx, const CASAuthorizeRequest& req,
                                                      const Application& app) {
  // The application's access list decides, as for OAuth, before any ticket exists.
  if (auto allowed = CheckUserAccess(ctx, "cas", app, req.user_id); !allowed) return Fail(allowed.error());
  // AuthorizeRedirect compares the hosts again, but checking here keeps a grant from being stored
  // and a ticket from being made for an address that would be refused.
  if (!SameDomain(req.redirect_uri, app.login_callback_addr())) return Fail(errs::RedirectUriInvalid);
  auto cookie = shared::GetCookieExpirationSettings(ctx);
  if (!cookie) {
    ctx.log.Errorf("cas Authorize failed, get cookie_expiration err: {}", cookie.error().Verbose());
    return Fail(cookie.error());
  }
  // A setting of 0 means the configured lifetime: with *cookie 0 and AccessExpire 7200 the grant
  // lives 7200 seconds. A failed read has already ended the flow above, unlike in the session
  // check, where it falls back too.
  const int64_t lifetime = *cookie > 0 ? static_cast<int64_t>(*cookie) : ctx.svc.Config.AccessExpire;
  const std::string key = std::string(kTicketGrantingTicketKey) + NewUuid();
  if (auto stored = StoreGrant(ctx, key, {req.app_key, req.user_id}, lifetime); !stored) {
    ctx.log.Errorf("cas Authorize failed, set redis Expire err: {}", stored.error().Verbose());
    return Fail(errs::ServerInternal);
  }
  ctx.log.Infof("cas Authorize, ticket granting ticket stored for {} seconds", lifetime);
  auto ticket = NewServiceTicket(ctx, req.app_key, req.user_id);
  if (!ticket) return Fail(ticket.error());
  // The first half becomes the query parameter's name, so the browser returns with "ticket" set to
  // the token.
  return std::pair{std::string("ticket"), std::move(*ticket)};
}

Issued IssueTicket(const app::Ctx& ctx, const CASAuthorizeRequest& req) {
  ctx.log.Infof("in CAS authorize, appKey: {}, redirectUri: {}", req.app_key, req.redirect_uri);
  auto app = CheckAndGetApplicationByKey(ctx, req.app_key);
  if (!app) {
    ctx.log.Errorf("cas Authorize failed, err: {}, appKey: {}", app.error().Verbose(), req.app_key);
    // The failed check hands over no application, so AuthorizeRedirect reads it again. That is how
    // a disabled application can still receive the error at its own address.
    return {std::nullopt, Fail(app.error())};
  }
  // The application is moved into the result before TicketFor runs, so a later failure still
  // carries it to the redirect. From here on it must be read through issued.app, as app has been
  // moved from.
  Issued issued{std::move(*app), {}};
  issued.credential = TicketFor(ctx, req, *issued.app);
  return issued;
}

}  // namespace

app::Outcome<app::Redirect> CASAuthorize(const app::Ctx& ctx, const CASAuthorizeRequest& req) {
  ctx.log.Debugf("CAS Authorize, appKey: {}", req.app_key);
  // A URI that does not validate ends the request before anything is looked up or issued, and no
  // audit event is asked for.
  if (!ValidateUri(req.redirect_uri)) return {.result = Fail(errs::RedirectUriInvalid), .audit = {.skip = true}};
  return AuthorizeRedirect(ctx, "CAS", req.app_key, req.redirect_uri, IssueTicket(ctx, req));
}

Result<CASGetServiceTicketByTGTResponse> GetServiceTicketByTGT(const app::Ctx& ctx, const CASGetServiceTicketByTGTRequest& req) {
  auto grant = ReadGrant(ctx, std::string(kTicketGrantingTicketKey) + req.ticket_granting_ticket);
  if (!grant) {
    ctx.log.Errorf("cas GetServiceTicketByTGT failed, get from redis err: {}", grant.error().Verbose());
    return Fail(errs::ServerInternal);
  }
  // An unknown or expired ticket arrives here as a grant with empty members, not as an error from
  // ReadGrant.
  if (grant->app_key.empty() || grant->user_id.empty()) {
    ctx.log.Errorf("cas GetServiceTicketByTGT failed, TGT is invalid");
    return Fail(errs::SSOCodeInvalid);
  }
  auto ticket = NewServiceTicket(ctx, grant->app_key, grant->user_id);
  if (!ticket) return Fail(ticket.error());
  return CASGetServiceTicketByTGTResponse{*ticket};
}

Result<CASVerifyTicketResponse> VerifyTicket(const app::Ctx& ctx, const CASVerifyTicketRequest& req) {
  qix::svc::application::VerifyApplicationSecretRequest secret;
  secret.set_app_key(req.app_key);
  secret.set_app_secret(req.app_secret);
  auto valid = ctx.svc.ApplicationRpc->Call(ctx.call, &ApplicationService::Stub::async::VerifyApplicationSecret, secret);
  if (!valid) return Fail(valid.error());
  // The application has to prove itself first; with a wrong secret the ticket is not looked at.
  if (!valid->is_valid()) return Fail(errs::ApplicationUnauthenticated);

  qix::svc::user::VerifyTokenRequest verify;
  verify.set_token(req.service_ticket);
  verify.set_token_type(qix::svc::user::ApplicationToken);
  auto live = ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::VerifyToken, verify);
  if (!live) return Fail(live.error());
  if (!live->ok()) {
    ctx.log.Errorf("cas VerifyTicket failed, ticket is invalid");
    // A dead ticket is a successful call with a negative answer; errors are left for calls that
    // failed and for a wrong secret.
    return CASVerifyTicketResponse{false, ""};
  }
  qix::svc::user::GetUserIdByTokenRequest whose;
  whose.set_access_token(req.service_ticket);
  whose.set_token_type(qix::svc::user::ApplicationToken);
  auto user = ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::GetUserIdByToken, whose);
  if (!user) return Fail(user.error());
  return CASVerifyTicketResponse{true, user->user_id()};
}

app::Outcome<void> LogoutByToken(const app::Ctx& ctx, const SsoLogoutByTokenRequest& req) {
  ctx.log.Debugf("sso LogoutByToken, logout by token asked");
  auto& redis = *ctx.svc.Redis;
  const std::string access_key = std::string(kAppTokenKey) + req.access_token;
  const std::string refresh_key = std::string(kAppRefreshTokenKey) + req.refresh_token;
  // The refresh token's hash is preferred for finding the user, and the access token's is read
  // only when no refresh token was sent.
  auto user = redis.HGet(ctx.fiber(), req.refresh_token.empty() ? access_key : refresh_key, "userId");
  // A failed read and a missing hash both give an empty id. The keys are still deleted then, and
  // only the revocation of the user's sessions is skipped.
  std::string user_id = user && *user ? **user : std::string();
  ctx.log.Infof("sso LogoutByToken, got userId: {} from token", user_id);
  app::Outcome<void> out{.audit = {.user_id = user_id}};
  // Deleting must come after the read above, since the user's id is taken from one of these two
  // hashes.
  if (auto del = redis.Del(ctx.fiber(), {access_key, refresh_key}); !del) {
    ctx.log.Errorf("sso LogoutByToken failed, delete key from redis error: {}", del.error().Verbose());
    out.result = Fail(errs::ServerInternal);
    return out;
  }
  if (!user_id.empty()) {
    // Logging out with one token revokes the user's sessions on all device types, not just the one
    // that asked.
    if (auto r = RevokeUserSessions(ctx, {user_id}, AllDeviceTypes()); !r) {
      out.result = Fail(r.error());
      return out;
    }
  }
  ctx.log.Infof("sso LogoutByToken, {} logout", user_id);
  return out;
}

Status IsLogin(const app::Ctx& ctx, const IsLoginRequest& req) {
  auto app = CheckAndGetApplicationByKey(ctx, req.app_key);
  if (!app) return Fail(app.error());
  return {};
}

}  // namespace ubff::sso
