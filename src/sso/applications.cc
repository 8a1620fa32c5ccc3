/*
 * Looks applications up over RPC, asks whether a user may enter one, keeps grants in Redis and
 * turns the outcome of an authorize flow into a redirect. A flow reads the application, checks the
 * user, stores its grant and hands an Issued to AuthorizeRedirect, which decides whether the
 * browser may be sent to the requested address at all. Nothing is kept between calls here; what
 * has to outlive a request goes into Redis through StoreGrant and comes back through ReadGrant.
 */
#include "sso/applications.h"

#include "app/service_context.h"
#include "base/error_codes.h"
#include "qix/svc/application/application.grpc.pb.h"
#include "sso/uri.h"

namespace ubff::sso {

using qix::svc::application::ApplicationService;

Result<std::optional<Application>> GetApplicationByAppKey(const app::Ctx& ctx, const std::string& app_key) {
  qix::svc::application::GetApplicationByAppKeyRequest req;
  req.set_app_key(app_key);
  auto r = ctx.svc.ApplicationRpc->Call(ctx.call, &ApplicationService::Stub::async::GetApplicationByAppKey, req);
  if (!r) return Fail(r.error());
  if (!r->has_application()) return std::optional<Application>();
  return std::optional<Application>(r->application());
}

Result<Application> CheckAndGetApplicationByKey(const app::Ctx& ctx, const std::string& app_key) {
  auto app = GetApplicationByAppKey(ctx, app_key);
  if (!app) return Fail(app.error());
  // An unknown key and a disabled application give the same error, so the caller cannot tell them
  // apart.
  if (!*app || !(*app)->is_enabled()) return Fail(Error::Plain("应用已被禁用"));
  return **app;
}

Status CheckUserAccess(const app::Ctx& ctx, std::string_view flow, const Application& app, const std::string& user_id) {
  qix::svc::application::GetEntityAuthAccessRequest access;
  access.set_entity_id(user_id);
  access.set_entity_type(qix::svc::application::User);
  access.set_app_id(app.id());
  auto effect = ctx.svc.ApplicationRpc->Call(ctx.call, &ApplicationService::Stub::async::GetEntityAuthAccess, access);
  if (!effect) {
    ctx.log.Errorf("{} Authorize failed, GetEntityAuthAccess err: {}, appId: {}, userId: {}", flow, effect.error().Verbose(),
                   app.id(), user_id);
    return Fail(errs::ServerInternal);
  }
  // Anything other than Allow is a refusal, so an effect this code does not know also keeps the
  // user out.
  if (effect->effect() != qix::svc::application::Allow) {
    ctx.log.Errorf("{} Authorize failed, user {} has no permission to access app {}", flow, user_id, app.id());
    return Fail(errs::UserNoPermission);
  }
  return {};
}

Status StoreGrant(const app::Ctx& ctx, const std::string& key, const Grant& grant, int64_t seconds) {
  auto replies = ctx.svc.Redis->Pipeline(ctx.fiber(),
      {{"HSET", key, "app_key", grant.app_key, "user_id", grant.user_id}, {"EXPIRE", key, std::to_string(seconds)}});
  if (!replies) return Fail(replies.error());
  // The round trip can succeed while Redis refuses a single command, so the replies are checked
  // one by one.
  for (const auto& r : *replies)
    if (r.type == redis::Reply::Type::Error) return Fail(Error::Plain(r.str));
  return {};
}

Result<Grant> ReadGrant(const app::Ctx& ctx, const std::string& key) {
  auto stored = ctx.svc.Redis->HGetAll(ctx.fiber(), key);
  if (!stored) return Fail(stored.error());
  Grant g;
  // HGETALL answers a missing key with an empty map, not an error, so callers must test the
  // members for emptiness.
  if (auto it = stored->find("app_key"); it != stored->end()) g.app_key = it->second;
  if (auto it = stored->find("user_id"); it != stored->end()) g.user_id = it->second;
  return g;
}

app::Outcome<app::Redirect> AuthorizeRedirect(const app::Ctx& ctx, std::string_view flow, const std::string& app_key,
                                         const std::string& redirect_uri, Issued issued) {
  std::optional<Application>& app = issued.app;
  const auto& success = issued.credential;
  // A failed lookup is not reported itself: app stays empty, own_address becomes false, and the
  // branches below answer through the envelope.
  if (!app) {
    auto found = GetApplicationByAppKey(ctx, app_key);
    if (found) app = std::move(*found);
  }
  const bool own_address = app && SameDomain(redirect_uri, app->login_callback_addr());
  app::Outcome<app::Redirect> out;
  out.audit.app_key = app_key;
  std::map<std::string, std::string> params;
  std::string shown;  // the target as logged: the code or ticket itself left out
  if (success) {
    if (!own_address) {
      out.result = Fail(errs::RedirectUriInvalid);
      return out;
    }
    params.emplace(success->first, success->second);
    shown = WithQueryParams(redirect_uri, {{success->first, ""}}).value_or("");
  } else {
    auto env = ctx.svc.Responser.ErrorResponse(success.error(), ctx.Lang());
    ctx.log.Errorf("{} Authorize failed, error_code: {}, error: {}", flow, env.code, env.message);
    if (!own_address) {
      out.result = Fail(success.error());
      return out;
    }
    params = {{"error_code", std::to_string(env.code)}, {"error", env.message}};
    // The result is a redirect even though the flow failed, so the audit event has to be given the
    // error separately.
    out.audit.error = success.error();
  }
  auto url = WithQueryParams(redirect_uri, params);
  if (!url) {
    out.result = Fail(errs::RedirectUriInvalid);
    return out;
  }
  // A failure URL carries just the error code and message and is logged whole; a success is logged
  // with the credential's value blank.
  ctx.log.Infof("{} Authorize redirect to {}", flow, success ? shown : *url);
  out.result = app::Redirect{std::move(*url)};
  return out;
}

}  // namespace ubff::sso
