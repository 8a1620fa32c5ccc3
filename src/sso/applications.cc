#include "sso/applications.h"

#include "base/error_codes.h"
#include "sso/uri.h"

namespace sso {

using qix::svc::application::ApplicationService;

Result<std::optional<Application>> GetApplicationByAppKey(const app::Ctx& ctx, const std::string& app_key) {
  qix::svc::application::GetApplicationByAppKeyRequest req;
  req.set_app_key(app_key);
  auto r = ctx.svc.ApplicationRpc->Call(ctx.rc, &ApplicationService::Stub::GetApplicationByAppKey, req);
  if (!r) return Fail(r.error());
  if (!r->has_application()) return std::optional<Application>();
  return std::optional<Application>(r->application());
}

Result<Application> CheckAndGetApplicationByKey(const app::Ctx& ctx, const std::string& app_key) {
  auto app = GetApplicationByAppKey(ctx, app_key);
  if (!app) return Fail(app.error());
  if (!*app || !(*app)->is_enabled()) return Fail(Error::Plain("应用已被禁用"));
  return **app;
}

Status StoreGrant(const app::Ctx& ctx, const std::string& key, const Grant& grant, int64_t seconds) {
  auto replies = ctx.svc.Redis->Pipeline(
      {{"HSET", key, "app_key", grant.app_key, "user_id", grant.user_id}, {"EXPIRE", key, std::to_string(seconds)}});
  if (!replies) return Fail(replies.error());
  for (const auto& r : *replies)
    if (r.type == redis::Reply::Type::Error) return Fail(Error::Plain(r.str));
  return {};
}

Result<Grant> ReadGrant(const app::Ctx& ctx, const std::string& key) {
  auto stored = ctx.svc.Redis->HGetAll(key);
  if (!stored) return Fail(stored.error());
  Grant g;
  if (auto it = stored->find("app_key"); it != stored->end()) g.app_key = it->second;
  if (auto it = stored->find("user_id"); it != stored->end()) g.user_id = it->second;
  return g;
}

void MarkApplicationCaller(const app::Ctx& ctx, const std::string& app_key) {
  ctx.req->headers.Set("X-Wuvo-App-Key", app_key);
  ctx.req->headers.Set("X-Wuvo-Req-From", "App");
}

Result<app::RawAnswer> AuthorizeRedirect(const app::Ctx& ctx, std::string_view flow, const std::string& app_key,
                                         const std::string& redirect_uri, std::optional<Application> app,
                                         const Result<std::pair<std::string, std::string>>& success) {
  if (!app) {
    auto found = GetApplicationByAppKey(ctx, app_key);
    if (found) app = std::move(*found);
  }
  const bool own_address = app && SameDomain(redirect_uri, app->login_callback_addr());
  std::map<std::string, std::string> params;
  std::string shown;  // the target as logged: the code or ticket itself left out
  if (success) {
    if (!own_address) return Fail(errs::RedirectUriInvalid);
    params.emplace(success->first, success->second);
    shown = WithQueryParams(redirect_uri, {{success->first, ""}}).value_or("");
  } else {
    auto env = ctx.svc.Responser.ErrorResponse(success.error(), ctx.Lang());
    ctx.log.Errorf("{} Authorize failed, error_code: {}, error: {}", flow, env.code, env.message);
    if (!own_address) return Fail(success.error());
    params = {{"error_code", std::to_string(env.code)}, {"error", env.message}};
    ctx.audit_error = success.error();
  }
  auto url = WithQueryParams(redirect_uri, params);
  if (!url) return Fail(errs::RedirectUriInvalid);
  ctx.log.Infof("{} Authorize redirect to {}", flow, success ? shown : *url);
  app::RawAnswer answer;
  answer.status = 302;
  answer.headers.Set("Location", *url);
  return answer;
}

}  // namespace sso
