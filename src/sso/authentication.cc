/*
 * Answers the gateway's question of who is calling. A token is picked from the request headers,
 * looked up in Redis by its type, and a live user or administrator session is prolonged on the
 * way. The answer is then the identity headers, a redirect to the login page for configured
 * routes, or a bare 401. Routes exempted for the "CS" source are answered before the token is
 * looked up. The request's own X-Wuvo headers are copied back on the success and 401 answers, and
 * identity headers are set after that copy, from the verified token.
 */
#include "sso/authentication.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cctype>
#include <chrono>
#include <cstdint>

#include "app/service_context.h"
#include "base/encoding.h"
#include "base/error_codes.h"
#include "base/json_member.h"
#include "base/redact.h"
#include "http/path_rules.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "shared/security_settings.h"
#include "sso/redis_keys.h"
#include "sso/uri.h"

namespace ubff::sso {
namespace {

using qix::svc::user::TokenType;

// The "token" cookie: the first one of that name over every Cookie header.
std::optional<std::string> TokenCookie(const http::Headers& headers) {
  for (std::string_view line : headers.Values("Cookie")) {
    while (!line.empty()) {
      auto semi = line.find(';');
      std::string_view pair = line.substr(0, semi);
      // The rest of the line is cut off before the pair is examined, so the continue below still
      // moves forward. For "a=1; token=x" the first pass sees "a=1" and leaves " token=x", whose
      // leading space the next pass strips.
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || pair.substr(0, eq) != "token") continue;
      std::string_view value = pair.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // The first "token" ends the search even when its value is empty; GetAuthenticationToken
      // then treats it as no cookie.
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::string_view TokenTypeName(TokenType t) {
  switch (t) {
    case qix::svc::user::ApplicationToken: return "ApplicationToken";
    case qix::svc::user::AdminToken: return "AdminToken";
    default: return "UserToken";
  }
}

// The request headers for the debug log, credential values left out.
std::string HeadersForLog(const http::Headers& headers) {
  std::string out = "map[";
  bool first = true;
  for (const auto& f : headers.fields()) {
    if (!first) out += ' ';
    first = false;
    out += http::CanonicalHeaderKey(f.name) + ":[" + (IsCredentialHeader(f.name) ? std::string("<hidden>") : f.value) + "]";
  }
  return out + "]";
}

// Whether the routed path lies under one of the comma-separated prefixes.
bool UnderAny(std::string_view path, std::string_view prefixes_csv) {
  size_t i = 0;
  while (true) {
    size_t j = prefixes_csv.find(',', i);
    // For "/a,/b" the first pass has i=0 and j=2 and takes "/a"; the second has i=3, finds no
    // comma and takes "/b" to the end. An empty list still yields one empty prefix, which
    // PathUnder judges.
    std::string_view prefix = prefixes_csv.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (http::PathUnder(path, prefix)) return true;
    if (j == std::string_view::npos) return false;
    i = j + 1;
  }
}

// Trailing slashes are dropped because both joins bring their own: base "host/" and URI "/x" give
// "host/?redirect_url=" followed by the escaped "host/x".
std::string LoginUrl(const config::Config& c, std::string_view req_from, std::string_view forwarded_uri) {
  std::string base = req_from == "BS-AdminPlatform" ? c.ManageDomainUrl : c.DomainUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/?redirect_url=" + QueryEscape(base + std::string(forwarded_uri));
}

// Keeps a live user or administrator session alive for another L seconds. The settings read and
// the account-info read do not depend on each other and run at the same time; the two writes
// then go out in one round trip.
void Prolong(const app::Ctx& ctx, const std::string& key, const std::string& id) {
  qix::svc::settings::GetSettingByKeyRequest setting;
  setting.set_type(std::string(shared::kSecuritySettingType));
  setting.set_key(std::string(shared::kCookieSettings));
  // Start only launches the call; the Redis read below runs while it is in flight, and Await
  // collects the answer afterwards.
  auto pending = ctx.svc.SettingsRpc->Start(ctx.call, &qix::svc::settings::SettingsService::Stub::async::GetSettingByKey, setting);
  auto& redis = *ctx.svc.Redis;
  const std::string info_key = std::string(kAccountInfoKey) + Base64Encode(id, false);
  auto info = redis.Get(ctx.fiber(), info_key);

  // A failed settings read, or a lifetime of 0, falls back to the configured one.
  auto cookie = pending.Await(ctx.fiber());
  const uint64_t configured = cookie ? shared::CookieExpireIn(cookie->setting().value()) : 0;
  // The setting is unsigned, so it is capped at INT64_MAX before the cast; a larger value would
  // otherwise turn negative and EXPIRE would delete the session instead of extending it.
  const int64_t lifetime =
      configured > 0 ? static_cast<int64_t>(std::min<uint64_t>(configured, INT64_MAX)) : ctx.svc.Config.AccessExpire;
  const std::string seconds = std::to_string(lifetime);
  std::vector<std::vector<std::string>> writes{{"EXPIRE", key, seconds}};
  // The account info is rewritten only when it exists and is not empty; otherwise just the session
  // key gets a new lifetime.
  if (info && *info && !(*info)->empty()) {
    // The "expired" member holds nanoseconds since the epoch, worked out from the same lifetime
    // that the keys receive in seconds.
    auto expired = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       (std::chrono::system_clock::now() + std::chrono::seconds(lifetime)).time_since_epoch()).count();
    if (auto doc = SetTopLevelMember(**info, "expired", std::to_string(expired)))
      writes.push_back({"SET", info_key, *doc, "EX", seconds});
  }
  (void)redis.Pipeline(ctx.fiber(), writes);
}

// VerifyAndResetTokenExpiration: the caller's id, "" for a token that is not live.
Result<std::string> VerifyAndResetTokenExpiration(const app::Ctx& ctx, const RequestToken& t) {
  auto& redis = *ctx.svc.Redis;
  // Application tokens are hashes with a "userId" field and are not prolonged here; user and
  // administrator tokens are plain strings holding the id.
  if (t.type == qix::svc::user::ApplicationToken) {
    auto id = redis.HGet(ctx.fiber(), std::string(kAppTokenKey) + t.token, "userId");
    if (!id) return Fail(id.error());
    return id->value_or("");
  }
  const std::string key = std::string(t.type == qix::svc::user::AdminToken ? kAdminTokenKey : kUserTokenKey) + t.token;
  auto id = redis.Get(ctx.fiber(), key);
  if (!id) return Fail(id.error());
  if (!*id) return std::string();
  // Prolong reports nothing back, so a failed extension does not turn a live session away.
  Prolong(ctx, key, **id);
  return **id;
}

// An identity header, however it is spelled: letter case aside, a gateway may pass "_" for "-".
bool IsIdentityHeader(std::string_view name) {
  auto same = [name](std::string_view identity) {
    if (name.size() != identity.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
      // above 127 can be. The identities compared against must be written in lower case with "-",
      // as "X_Wuvo_User_Id" is reduced to that form.
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
      if (c == '_') c = '-';
      if (c != identity[i]) return false;
    }
    return true;
  };
  return same("x-wuvo-user-id") || same("x-wuvo-user-type");
}

// setResponseHeader: the request's own "X-Wuvo" headers go back to the gateway, but never an
// identity header that did not come from a verified token.
void CopyWuvoHeaders(const http::Headers& from, http::Headers& to) {
  std::map<std::string, std::string> copied;
  for (const auto& f : from.fields()) {
    std::string name = http::CanonicalHeaderKey(f.name);
    // The prefix test is case-sensitive and so depends on the canonical spelling made just above.
    if (!name.starts_with("X-Wuvo") || IsIdentityHeader(name)) continue;
    auto [it, fresh] = copied.emplace(std::move(name), f.value);
    // Repeated headers become one: values "a" and "b" go back as "a,b", in the order they arrived.
    if (!fresh) it->second.append(",").append(f.value);
  }
  // The names are distinct and none is set yet: adding keeps this linear.
  for (auto& [name, value] : copied) to.Add(name, std::move(value));
}

}  // namespace

std::optional<RequestToken> GetAuthenticationToken(const http::Headers& headers) {
  RequestToken t;
  if (auto auth = headers.Get("Authorization"); !auth.empty()) {
    t.token = std::string(auth);
  } else if (auto cookie = TokenCookie(headers); cookie && !cookie->empty()) {
    t.token = std::move(*cookie);
    t.from_cookie = true;
  }
  if (!t.token.empty()) {
    // The declared source picks the token type, and with it the Redis key prefix under which
    // VerifyAndResetTokenExpiration looks.
    t.type = headers.Get("X-Wuvo-Req-From") == "BS-AdminPlatform" ? qix::svc::user::AdminToken : qix::svc::user::UserToken;
    return t;
  }
  if (auto sso = headers.Get("X-Wuvo-SSO-Token"); !sso.empty()) return RequestToken{std::string(sso), qix::svc::user::ApplicationToken};
  return std::nullopt;
}

app::Outcome<GatewayAnswer> Authentication(const app::Ctx& ctx, const AuthenticationRequest& req) {
  const http::Headers& headers = *ctx.headers;
  if (logging::Enabled(logging::Level::Debug)) ctx.log.Debugf("Authentication, request header: {}", HeadersForLog(headers));
  auto token = GetAuthenticationToken(headers);
  app::Outcome<GatewayAnswer> out;
  if (token && token->from_cookie) out.headers.Set("Authorization", token->token);

  const auto& c = ctx.svc.Config;
  const std::string forwarded_path = http::RoutedPath(req.x_forwarded_uri);
  // This answers before Redis is asked, so no session is prolonged and no identity headers are
  // set.
  if (req.x_wuvo_req_from == "CS" && UnderAny(forwarded_path, c.SkipAuthRoutesWithCS)) {
    CopyWuvoHeaders(headers, out.headers);
    out.result = std::monostate();
    return out;
  }
  if (token) {
    auto id = VerifyAndResetTokenExpiration(ctx, *token);
    // A failed lookup is kept apart from a dead token: it answers ServerInternal, while a dead
    // token goes on to the login redirect or the 401.
    if (!id) {
      ctx.log.Errorf("Authentication failed, VerifyAndResetTokenExpiration error: {}", id.error().Verbose());
      out.result = Fail(errs::ServerInternal);
      return out;
    }
    if (!id->empty()) {
      // Copying comes first because CopyWuvoHeaders adds without looking for names already set;
      // the identity from the token is set after it.
      CopyWuvoHeaders(headers, out.headers);
      // An application token also yields "User", since it stands for the user stored with it.
      std::string type = token->type == qix::svc::user::AdminToken ? "Admin" : "User";
      out.headers.Set("X-Wuvo-User-Type", type);
      out.headers.Set("X-Wuvo-User-Id", *id);
      ctx.log.Debugf("Authentication ok, response header: map[X-Wuvo-User-Id:[{}] X-Wuvo-User-Type:[{}]]", *id, type);
      out.result = std::monostate();
      return out;
    }
    ctx.log.Infof("Authentication, {} is invalid", TokenTypeName(token->type));
  }
  for (const auto& prefix : c.LoginRedirectRoutes) {
    if (!http::PathUnder(forwarded_path, prefix)) continue;
    // The prefix was matched on the routed path, but the login page is given the forwarded URI as
    // received.
    std::string url = LoginUrl(c, req.x_wuvo_req_from, req.x_forwarded_uri);
    ctx.log.Errorf("Authentication failed with 302, redirect to {}", url);
    out.result = app::Redirect{std::move(url)};
    return out;
  }
  ctx.log.Errorf("Authentication failed with 401");
  CopyWuvoHeaders(headers, out.headers);
  out.result = app::Bare{401};
  return out;
}

}  // namespace ubff::sso
