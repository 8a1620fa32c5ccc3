/*
 * Carries out the token routes as calls to the token service, and holds the helpers that login,
 * OAuth and the audit texts share. Requests are copied into the service's messages and its answers
 * into the records of types.h. Errors pass through unchanged, apart from the two that RefreshToken
 * turns into TokenInvalid and those UserIdOfToken reduces to an empty id.
 */
#include "sso/tokens.h"

#include "app/service_context.h"
#include "base/error_codes.h"
#include "qix/svc/user/common.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "shared/security_settings.h"
#include "shared/user_convert.h"

namespace ubff::sso {
namespace {

using qix::svc::user::TokenService;
using qix::svc::user::UserService;

// Casts the number without comparing it to the enum's names; a record whose token_type was not set
// holds 0.
qix::svc::user::TokenType TypeOf(int32_t t) { return static_cast<qix::svc::user::TokenType>(t); }

}  // namespace

// Filled by position, so the order must follow the members of Token. Swapping the two strings
// would still compile and hand out the refresh token as the access token.
Token ToToken(const qix::svc::user::Token& pb) {
  return Token{pb.access_token(), pb.expire_in(), pb.refresh_token(), pb.refresh_after()};
}

std::vector<qix::svc::user::DeviceType> AllDeviceTypes() {
  return {qix::svc::user::Desktop, qix::svc::user::Mobile, qix::svc::user::Tablet};
}

// One call covers each listed user on each listed device type. The whole response is returned
// because LogoutSameDeviceTypeOnActive needs the device names, while LogoutUsers looks only at
// success.
Result<qix::svc::user::RevokeTokenByUserIdDeviceTypeResponse> RevokeUserSessions(
    const app::Ctx& ctx, const std::vector<std::string>& user_ids, const std::vector<qix::svc::user::DeviceType>& devices) {
  qix::svc::user::RevokeTokenByUserIdDeviceTypeRequest revoke;
  for (const auto& id : user_ids) revoke.add_user_ids(id);
  for (auto d : devices) revoke.add_device_types(d);
  return ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::RevokeTokenByUserIdDeviceType, revoke);
}

// The error is dropped because the id is wanted only for audit texts, and a failed lookup must not
// fail the request. GetUserByToken makes the same call itself since it has to report the error.
std::string UserIdOfToken(const app::Ctx& ctx, const std::string& access_token, int32_t token_type) {
  qix::svc::user::GetUserIdByTokenRequest req;
  req.set_access_token(access_token);
  req.set_token_type(TypeOf(token_type));
  auto r = ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::GetUserIdByToken, req);
  return r ? r->user_id() : std::string();
}

Result<VerifyTokenResponse> VerifyToken(const app::Ctx& ctx, const VerifyTokenRequest& req) {
  qix::svc::user::VerifyTokenRequest verify;
  verify.set_token(req.token);
  verify.set_token_type(TypeOf(req.token_type));
  auto r = ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::VerifyToken, verify);
  if (!r) return Fail(r.error());
  // A token the service rejects in its answer is a successful response with ok false; only a
  // failed call becomes an error.
  return VerifyTokenResponse{r->ok()};
}

Result<Token> RefreshToken(const app::Ctx& ctx, const RefreshTokenRequest& req) {
  // The new access token's lifetime is part of the refresh call, so it is read first; if that
  // fails, the refresh token has not been sent.
  auto lifetime = shared::GetAccessTokenExpire(ctx);
  if (!lifetime) return Fail(lifetime.error());
  qix::svc::user::RefreshTokenRequest refresh;
  refresh.set_refresh_token(req.refresh_token);
  refresh.set_expire_in(*lifetime);
  refresh.set_token_type(TypeOf(req.token_type));
  auto r = ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::RefreshToken, refresh);
  if (!r) {
    // A refresh token that is unknown and one that is wrong get the same answer, so the client
    // cannot tell them apart.
    if (app::IsGrpcSubCode(r.error(), qix::svc::user::ErrTokenNotFound) ||
        app::IsGrpcSubCode(r.error(), qix::svc::user::ErrTokenIsWrong))
      return Fail(errs::TokenInvalid);
    return Fail(r.error());
  }
  return ToToken(r->token());
}

app::Outcome<void> RevokeToken(const app::Ctx& ctx, const RevokeTokenRequest& req) {
  app::Outcome<void> out;
  // Only the audit event names the owner, and it has to be read while the token still exists.
  if (ctx.svc.Logger.enabled()) out.audit.user_id = UserIdOfToken(ctx, req.access_token, req.token_type);
  qix::svc::user::RevokeTokenRequest revoke;
  revoke.set_access_token(req.access_token);
  revoke.set_refresh_token(req.refresh_token);
  revoke.set_token_type(TypeOf(req.token_type));
  auto r = ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::RevokeToken, revoke);
  // Only the result is replaced, so the audit event of a failed revocation still names the owner.
  if (!r) out.result = Fail(r.error());
  return out;
}

// Two steps: the token service turns the token into a user id, and the user service turns the id
// into the user. An error in either ends the request.
Result<GetUserByTokenResponse> GetUserByToken(const app::Ctx& ctx, const GetUserByTokenRequest& req) {
  qix::svc::user::GetUserIdByTokenRequest by_token;
  by_token.set_access_token(req.access_token);
  by_token.set_token_type(TypeOf(req.token_type));
  auto id = ctx.svc.TokenRpc->Call(ctx.call, &TokenService::Stub::async::GetUserIdByToken, by_token);
  if (!id) return Fail(id.error());
  qix::svc::user::GetUserRequest get;
  get.set_id(id->user_id());
  auto user = ctx.svc.UserRpc->Call(ctx.call, &UserService::Stub::async::GetUser, get);
  if (!user) return Fail(user.error());
  GetUserByTokenResponse resp;
  // No user in the answer, or one that cannot be converted, gives an empty SimpleUser rather than
  // an error; the route's audit text checks for the empty name.
  if (user->has_user()) resp.user = users::PbUser2SimpleUser(&user->user()).value_or(users::SimpleUser{});
  return resp;
}

}  // namespace ubff::sso
