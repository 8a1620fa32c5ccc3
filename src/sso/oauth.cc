/*
 * Issues authorization codes and exchanges them for token pairs. IssueCode looks up the
 * application and CodeFor checks it, the user and the redirect address, then stores application
 * and user in Redis under a fresh code. GetTokenByCode reads that grant back, and ExchangeGrant
 * checks the application's secret, claims the code and asks the token service for the pair. The
 * Redis key, prefix plus code, is the only state that links the two halves.
 */
#include "sso/oauth.h"

#include "app/service_context.h"
#include "base/dictionary.h"
#include "base/encoding.h"
#include "base/error_codes.h"
#include "qix/svc/application/application.grpc.pb.h"
#include "qix/svc/user/common.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "shared/security_settings.h"
#include "sso/applications.h"
#include "sso/tokens.h"
#include "sso/uri.h"

namespace ubff::sso {
namespace {

using qix::svc::application::ApplicationService;
using qix::svc::user::TokenService;

constexpr std::string_view kOAuthCodeKey = "wuvo:user:oauth_code:";
// The sub code on which IssueCode answers that the application is unauthenticated; other lookup
// errors are logged and answered as an internal error.
constexpr int32_t kSubCodeApplicationUnauthenticated = 14;

// Takes a code for one exchange: its fields and remaining lifetime come back and the key is gone,
// so that two exchanges at the same moment cannot both get a pair.
constexpr std::string_view kClaimCodeScript = R"lua(
local ttl = redis.call('PTTL', KEYS[1])
if ttl == -2 then return nil end
local fields = redis.call('HGETALL', KEYS[1])
redis.call('DEL', KEYS[1])
table.insert(fields, 1, ttl)
return fields
)lua";

// A code for the user at the application read for the request's key (none when the key names none).
Result<std::pair<std::string, std::string>> CodeFor(const app::Ctx& ctx, const OAuthAuthorizeRequest& req,
                                                    const std::optional<Application>& app) {
  // A key that names no application gets the same answer as a disabled one. This test must stay
  // first, since the lines below dereference app.
  if (!app || !app->is_enabled()) return Fail(errs::ApplicationDisabled);
  if (!app->is_sso_enabled()) return Fail(errs::ApplicationSSODisabled);

  if (auto allowed = CheckUserAccess(ctx, "oauth", *app, req.user_id); !allowed) return Fail(allowed.error());
  // An empty redirect_uri skips the comparison; one that is given must share the domain of the
  // application's registered callback address.
  if (!req.redirect_uri.empty() && !SameDomain(req.redirect_uri, app->login_callback_addr())) {
    ctx.log.Errorf("oauth Authorize failed, redirect_uri: {} is invalid, should be same with domain: {}", req.redirect_uri,
                   app->login_callback_addr());
    return Fail(errs::RedirectUriInvalid);
  }
  std::string code = NewUuid();
  const std::string key = std::string(kOAuthCodeKey) + code;
  // The cast drops fractions of a second: a configured 10 minutes becomes 600, and 1500 ms becomes
  // 1.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ctx.svc.Config.OAuthCodeExpireIn).count();
  if (auto stored = StoreGrant(ctx, key, {req.app_key, req.user_id}, seconds); !stored) {
    ctx.log.Errorf("oauth Authorize failed, set redis Expire err: {}", stored.error().Verbose());
    return Fail(errs::ServerInternal);
  }
  // The first half is the name that goes with the value, the second the code itself, which is all
  // GetAuthorizeCode uses.
  return std::pair{std::string("code"), std::move(code)};
}

Issued IssueCode(const app::Ctx& ctx, const OAuthAuthorizeRequest& req) {
  // Checked before the application is looked up, so this failure carries no application.
  if (req.response_type != "code") {
    ctx.log.Errorf("oauth Authorize failed, response_type: {} is invalid", req.response_type);
    return {std::nullopt, Fail(errs::SSOResponseTypeInvalid)};
  }
  auto found = GetApplicationByAppKey(ctx, req.app_key);
  if (!found) {
    if (app::IsGrpcSubCode(found.error(), kSubCodeApplicationUnauthenticated))
      return {std::nullopt, Fail(errs::ApplicationUnauthenticated)};
    ctx.log.Errorf("oauth Authorize failed, GetApplicationByKey err: {}, appKey: {}", found.error().Verbose(), req.app_key);
    return {std::nullopt, Fail(errs::ServerInternal)};
  }
  // The application is moved into issued first and CodeFor reads it from there, since found is
  // empty-handed after the move. It stays in the result even when CodeFor refuses, so the caller
  // has both the application and the error.
  Issued issued{std::move(*found), {}};
  issued.credential = CodeFor(ctx, req, issued.app);
  return issued;
}

}  // namespace

app::Outcome<app::Redirect> OAuthAuthorize(const app::Ctx& ctx, const OAuthAuthorizeRequest& req) {
  ctx.log.Debugf("oauth Authorize, appKey: {}", req.app_key);
  // A malformed address is refused before a code is issued, and this refusal is kept out of the
  // audit.
  if (!ValidateUri(req.redirect_uri)) return {.result = Fail(errs::RedirectUriInvalid), .audit = {.skip = true}};
  return AuthorizeRedirect(ctx, "oauth", req.app_key, req.redirect_uri, IssueCode(ctx, req));
}

// Issues the same code as OAuthAuthorize but returns it in the response body instead of a
// redirect. The application key is set for the audit event whether or not a code was issued.
app::Outcome<OAuthAuthorizeResponse> GetAuthorizeCode(const app::Ctx& ctx, const OAuthAuthorizeRequest& req) {
  ctx.log.Debugf("oauth Authorize, appKey: {}", req.app_key);
  auto issued = IssueCode(ctx, req);
  app::Outcome<OAuthAuthorizeResponse> out{.audit = {.app_key = req.app_key}};
  if (issued.credential) out.result = OAuthAuthorizeResponse{std::move(issued.credential->second)};
  else out.result = Fail(issued.credential.error());
  return out;
}

namespace {

// The code's grant (application and user), checked against the request's grant type.
Result<Grant> ReadCodeGrant(const app::Ctx& ctx, const OAuthGetTokenByCodeRequest& req, const std::string& key) {
  if (req.grant_type != "authorization_code") {
    ctx.log.Errorf("oauth GetTokenByCode failed, grant_type {} is invalid", req.grant_type);
    return Fail(errs::ParamsWrong.WithDetail({i18n::dict::GrantType(), i18n::dict::IsInvalid()}));
  }
  auto grant = ReadGrant(ctx, key);
  if (!grant) {
    ctx.log.Errorf("oauth GetTokenByCode failed, get from redis err: {}", grant.error().Verbose());
    return Fail(errs::ServerInternal);
  }
  // A grant that lacks either field is the caller's invalid code, not a server failure.
  if (grant->app_key.empty() || grant->user_id.empty()) {
    ctx.log.Errorf("oauth GetTokenByCode failed, code is invalid");
    return Fail(errs::SSOCodeInvalid);
  }
  return grant;
}

// The pair for a valid grant, after the application's secret is checked; the code yields one pair.
Result<Token> ExchangeGrant(const app::Ctx& ctx, const OAuthGetTokenByCodeRequest& req, const std::string& key,
                            const Grant& grant) {
  auto& redis = *ctx.svc.Redis;
  const std::string& app_key = grant.app_key;
  const std::string& user_id = grant.user_id;
  // A code works only for the application it was issued to. This refusal, like those for the
  // secret and the lifetime below, comes before the claim and so leaves the code in place.
  if (app_key != req.app_key) return Fail(errs::ApplicationUnauthenticated);
  qix::svc::application::VerifyApplicationSecretRequest verify;
  verify.set_app_key(app_key);
  verify.set_app_secret(req.app_secret);
  auto valid = ctx.svc.ApplicationRpc->Call(ctx.call, &ApplicationService::Stub::async::VerifyApplicationSecret, verify);
  if (!valid) return Fail(valid.error());
  if (!valid->is_valid()) return Fail(errs::ApplicationUnauthenticated);

  auto lifetime = shared::GetAccessTokenExpire(ctx);
  if (!lifetime) return Fail(lifetime.error());
  // Outside "test" mode the code is claimed before the pair is asked for, and given back when
  // that fails, so that it yields one pair at most.
  const bool single_use = ctx.svc.Config.Mode != "test";
  std::string claimed_ttl;
  if (single_use) {
    auto claim = redis.Eval(ctx.fiber(), kClaimCodeScript, {key}, {});
    if (!claim) {
      ctx.log.Errorf("oauth GetTokenByCode failed, get from redis err: {}", claim.error().Verbose());
      return Fail(errs::ServerInternal);
    }
    // The grant was read earlier, but another exchange may have claimed the code since, or it may
    // have expired. The script then returns nil, which does not arrive as an array.
    if (claim->type != redis::Reply::Type::Array || claim->elements.empty()) {
      ctx.log.Errorf("oauth GetTokenByCode failed, code is invalid");
      return Fail(errs::SSOCodeInvalid);
    }
    // The script puts the PTTL first, so element 0 is the remaining life in milliseconds, or -1
    // for a key without expiry.
    claimed_ttl = std::to_string(claim->elements[0].integer);
  }
  qix::svc::user::GenerateApplicationTokenRequest gen;
  gen.set_application_id(app_key);
  gen.set_user_id(user_id);
  gen.mutable_generate_access_token()->set_expire_in(*lifetime);
  gen.mutable_generate_refresh_token()->set_expire_in(ctx.svc.Config.RefreshExpire);
  auto token = ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::GenerateApplicationToken, gen);
  if (!token) {
    if (single_use) {
      std::vector<std::vector<std::string>> restore{{"HSET", key, "app_key", app_key, "user_id", user_id}};
      // The code gets back the life it had when claimed, not a fresh one: claimed with 45000 ms
      // left, it is restored with 45000. PEXPIRE with -1 would delete the key, so a code without
      // expiry skips it.
      if (claimed_ttl != "-1") restore.push_back({"PEXPIRE", key, claimed_ttl});
      (void)redis.Pipeline(ctx.fiber(), restore);
    }
    return Fail(token.error());
  }
  return ToToken(token->token());
}

}  // namespace

// The grant is read apart from the exchange so that its user can be put in the audit facts first;
// a refusal by ReadCodeGrant leaves the event without a user.
app::Outcome<Token> GetTokenByCode(const app::Ctx& ctx, const OAuthGetTokenByCodeRequest& req) {
  const std::string key = std::string(kOAuthCodeKey) + req.code;
  auto grant = ReadCodeGrant(ctx, req, key);
  if (!grant) return {Fail(grant.error())};
  app::Outcome<Token> out;
  out.audit.user_id = grant->user_id;  // named by the audit event whatever follows
  out.result = ExchangeGrant(ctx, req, key, *grant);
  return out;
}

}  // namespace ubff::sso
