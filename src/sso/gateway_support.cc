/*
 * Serves the gateway the public key in PEM form and checks an application's key and secret for it.
 * AppAuthentication answers with the key in a header, a bare 401 for missing or wrong credentials,
 * or an error when the application service cannot be asked.
 */
#include "sso/gateway_support.h"

#include "app/password.h"
#include "app/service_context.h"
#include "base/error_codes.h"
#include "qix/svc/application/application.grpc.pb.h"

namespace ubff::sso {

using qix::svc::application::ApplicationService;

Result<PublicKeyResponse> PublicKey(const app::Ctx& ctx, const app::NoRequest&) {
  return PublicKeyResponse{ctx.svc.Passwords->public_key_pem()};
}

app::Outcome<GatewayAnswer> AppAuthentication(const app::Ctx& ctx, const AppAuthenticationRequest& req) {
  app::Outcome<GatewayAnswer> out;
  // Missing credentials are refused without spending a call on the application service.
  if (req.app_key.empty() || req.app_secret.empty()) {
    ctx.log.Errorf("App authentication failed with 401, app key or secret is empty");
    out.result = app::Bare{401};
    return out;
  }
  qix::svc::application::VerifyApplicationSecretRequest verify;
  verify.set_app_key(req.app_key);
  verify.set_app_secret(req.app_secret);
  auto valid = ctx.svc.ApplicationRpc->Call(ctx.call, &ApplicationService::Stub::async::VerifyApplicationSecret, verify);
  if (!valid) {
    // Never a 2xx: the gateway would let the call through.
    ctx.log.Errorf("App authentication failed, VerifyApplicationSecret error: {}", valid.error().Verbose());
    out.result = Fail(errs::ServerInternal);
    return out;
  }
  if (!valid->is_valid()) {
    ctx.log.Errorf("App authentication failed with 401, app key: {}", req.app_key);
    out.result = app::Bare{401};
    return out;
  }
  // The header is set only once the secret has been verified, so the refusals above carry no
  // application key.
  out.headers.Set("X-Wuvo-App-Key", req.app_key);
  out.result = std::monostate();
  return out;
}

}  // namespace ubff::sso
