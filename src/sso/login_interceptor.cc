/*
 * Refuses a login attempt early when the user name's lock key, the one Login hands to its attempt
 * counter, is present in Redis; it only reads, and counts nothing.
 */
#include "sso/login_interceptor.h"

#include "app/service_context.h"
#include "base/error_codes.h"
#include "sso/redis_keys.h"

namespace ubff::sso {

Status LoginInterceptor(const app::Ctx& ctx, const app::NoRequest&) {
  std::string_view name = ctx.Header("X-Wuvo-User-Name");
  if (name.empty()) {
    ctx.log.Errorf("login intercept failed, username is empty");
    return Fail(errs::ParamsWrong);
  }
  ctx.log.Infof("in login interceptor, username: {}", name);
  auto locked = ctx.svc.Redis->Get(ctx.fiber(), std::string(kLockedAccountKey) + std::string(name));
  // An unreadable lock refuses the login too, rather than treating the account as open.
  if (!locked) {
    ctx.log.Errorf("{}", locked.error().Verbose());
    return Fail(errs::ServerInternal);
  }
  if (*locked) {
    ctx.log.Errorf("account has been locked, username: {}", name);
    return Fail(errs::LoginFailuresLocked);
  }
  return {};
}

}  // namespace ubff::sso
