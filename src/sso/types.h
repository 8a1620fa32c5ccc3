// The records of the session and single-sign-on routes.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "http/record.h"
#include "shared/user_types.h"

namespace ubff::sso {

// The token pair handed to clients, as the token service issued it.
struct Token {
  // ToToken fills these four members by position, so their order must not change without it.
  std::string access_token;
  int64_t expire_in = 0;
  std::string refresh_token;
  int64_t refresh_after = 0;
};
// Lists how the record's members map to the outside names. The unnamed pointer is never read; its
// type alone selects the overload, so each record needs a Fields of its own, and a new member has
// to be added there as well.
constexpr auto Fields(const Token*) {
  return std::tuple{rec::Json("access_token", &Token::access_token), rec::Json("expire_in", &Token::expire_in),
                    rec::Json("refresh_token", &Token::refresh_token), rec::Json("refresh_after", &Token::refresh_after)};
}

// The token and its type are JSON fields, the other two members come from headers. All four are
// optional, so the handler has to cope with empty strings and a type of 0.
struct AuthenticationRequest {
  std::string token;
  int32_t token_type = 0;
  std::string x_forwarded_uri;
  std::string x_wuvo_req_from;
};
constexpr auto Fields(const AuthenticationRequest*) {
  return std::tuple{rec::Json("token", &AuthenticationRequest::token).Optional(),
                    rec::Json("token_type", &AuthenticationRequest::token_type).Optional(),
                    rec::Header("X-Forwarded-Uri", &AuthenticationRequest::x_forwarded_uri).Optional(),
                    rec::Header("X-Wuvo-Req-From", &AuthenticationRequest::x_wuvo_req_from).Optional()};
}

struct LoginRequest {
  // Becomes part of both the failed-attempt key and the lock key in Redis.
  std::string username;
  // As the client sent it; Login passes it through the password transport's ForBackend before the
  // user service sees it.
  std::string password;
};
constexpr auto Fields(const LoginRequest*) {
  return std::tuple{rec::Json("username", &LoginRequest::username).OmitEmpty(),
                    rec::Json("password", &LoginRequest::password).OmitEmpty()};
}

// Login fills this by position, id first and then the pair.
struct LoginResponse {
  std::string id;
  std::optional<sso::Token> token;
};
constexpr auto Fields(const LoginResponse*) {
  return std::tuple{rec::Json("id", &LoginResponse::id).OmitEmpty(), rec::Json("token", &LoginResponse::token).OmitEmpty()};
}

struct LogoutRequest {
  std::string access_token;
  std::string refresh_token;
  // Used for the audit text only; the tokens decide what is revoked.
  std::string user_id;
};
constexpr auto Fields(const LogoutRequest*) {
  return std::tuple{rec::Json("access_token", &LogoutRequest::access_token),
                    rec::Json("refresh_token", &LogoutRequest::refresh_token).Optional(),
                    rec::Json("X-Wuvo-User-Id", &LogoutRequest::user_id)};
}

struct LogoutUsersRequest {
  // All of these users are signed out in one call, on the types that AllDeviceTypes lists.
  std::vector<std::string> user_ids;
};
constexpr auto Fields(const LogoutUsersRequest*) {
  return std::tuple{rec::Json("user_ids", &LogoutUsersRequest::user_ids).OmitEmpty()};
}

// The device type is not part of the record, because the handler derives it from the User-Agent
// header.
struct LogoutSameDeviceTypeOnActiveRequest {
  std::string user_id;
};
constexpr auto Fields(const LogoutSameDeviceTypeOnActiveRequest*) {
  return std::tuple{rec::Json("user_id", &LogoutSameDeviceTypeOnActiveRequest::user_id).OmitEmpty()};
}

struct LogoutSameDeviceTypeOnActiveResponse {
  std::optional<std::vector<std::string>> device_names;  // null when no device was named
};
// Not marked OmitEmpty, unlike the members of LoginResponse, since a null list is a meaningful
// answer here.
constexpr auto Fields(const LogoutSameDeviceTypeOnActiveResponse*) {
  return std::tuple{rec::Json("device_names", &LogoutSameDeviceTypeOnActiveResponse::device_names)};
}

// The token is not optional here, in contrast to AuthenticationRequest.
struct VerifyTokenRequest {
  std::string token;
  int32_t token_type = 0;
};
constexpr auto Fields(const VerifyTokenRequest*) {
  return std::tuple{rec::Json("token", &VerifyTokenRequest::token),
                    rec::Json("token_type", &VerifyTokenRequest::token_type).Optional()};
}

struct VerifyTokenResponse {
  // False is an ordinary answer for a token that did not verify, not a sign of a failed call.
  bool ok = false;
};
constexpr auto Fields(const VerifyTokenResponse*) { return std::tuple{rec::Json("ok", &VerifyTokenResponse::ok)}; }

struct RefreshTokenRequest {
  std::string refresh_token;
  // Used twice: for the refresh itself, and by the audit text to look up the owner of the new
  // access token.
  int32_t token_type = 0;
};
constexpr auto Fields(const RefreshTokenRequest*) {
  return std::tuple{rec::Json("refresh_token", &RefreshTokenRequest::refresh_token),
                    rec::Json("token_type", &RefreshTokenRequest::token_type).Optional()};
}

// Either token may be left out, and RevokeToken then sends it as an empty string. The owner for
// the audit event is looked up by access_token alone.
struct RevokeTokenRequest {
  std::string access_token;
  std::string refresh_token;
  int32_t token_type = 0;
};
constexpr auto Fields(const RevokeTokenRequest*) {
  return std::tuple{rec::Json("access_token", &RevokeTokenRequest::access_token).Optional(),
                    rec::Json("refresh_token", &RevokeTokenRequest::refresh_token).Optional(),
                    rec::Json("token_type", &RevokeTokenRequest::token_type).Optional()};
}

struct GetUserByTokenRequest {
  std::string access_token;
  int32_t token_type = 0;
};
constexpr auto Fields(const GetUserByTokenRequest*) {
  return std::tuple{rec::Json("access_token", &GetUserByTokenRequest::access_token),
                    rec::Json("token_type", &GetUserByTokenRequest::token_type).Optional()};
}

struct GetUserByTokenResponse {
  // Left with its defaults when the user service names no user.
  users::SimpleUser user;
};
constexpr auto Fields(const GetUserByTokenResponse*) { return std::tuple{rec::Json("user", &GetUserByTokenResponse::user)}; }

// Shared by the redirecting route and the one that returns the code. The user is taken from a
// header, while the rest are form values.
struct OAuthAuthorizeRequest {
  // Must be "code"; IssueCode refuses other values before it looks up the application.
  std::string response_type;
  std::string app_key;
  // When given, it must share the domain of the application's callback address; when empty,
  // CodeFor skips that check.
  std::string redirect_uri;
  std::string user_id;
};
constexpr auto Fields(const OAuthAuthorizeRequest*) {
  return std::tuple{rec::Form("response_type", &OAuthAuthorizeRequest::response_type),
                    rec::Form("app_key", &OAuthAuthorizeRequest::app_key),
                    rec::Form("redirect_uri", &OAuthAuthorizeRequest::redirect_uri).Optional(),
                    rec::Header("X-Wuvo-User-Id", &OAuthAuthorizeRequest::user_id)};
}

struct OAuthAuthorizeResponse {
  std::string code;
};
constexpr auto Fields(const OAuthAuthorizeResponse*) { return std::tuple{rec::Json("code", &OAuthAuthorizeResponse::code)}; }

// The code and grant type travel in the body, the application's credentials in headers.
struct OAuthGetTokenByCodeRequest {
  std::string code;
  // Only "authorization_code" is accepted, and it is checked before Redis is read.
  std::string grant_type;
  // Compared with the application stored in the code's grant before the secret is verified.
  std::string app_key;
  std::string app_secret;
};
constexpr auto Fields(const OAuthGetTokenByCodeRequest*) {
  return std::tuple{rec::Json("code", &OAuthGetTokenByCodeRequest::code),
                    rec::Json("grant_type", &OAuthGetTokenByCodeRequest::grant_type),
                    rec::Header("X-Wuvo-App-Key", &OAuthGetTokenByCodeRequest::app_key),
                    rec::Header("X-Wuvo-App-Secret", &OAuthGetTokenByCodeRequest::app_secret)};
}

// The same sources as OAuthAuthorizeRequest, but without a response type.
struct CASAuthorizeRequest {
  std::string app_key;
  std::string redirect_uri;
  std::string user_id;
};
constexpr auto Fields(const CASAuthorizeRequest*) {
  return std::tuple{rec::Form("app_key", &CASAuthorizeRequest::app_key),
                    rec::Form("redirect_uri", &CASAuthorizeRequest::redirect_uri).Optional(),
                    rec::Header("X-Wuvo-User-Id", &CASAuthorizeRequest::user_id)};
}

struct CASGetServiceTicketByTGTRequest {
  std::string ticket_granting_ticket;
};
constexpr auto Fields(const CASGetServiceTicketByTGTRequest*) {
  return std::tuple{rec::Json("ticket_granting_ticket", &CASGetServiceTicketByTGTRequest::ticket_granting_ticket)};
}

struct CASGetServiceTicketByTGTResponse {
  std::string service_ticket;
};
constexpr auto Fields(const CASGetServiceTicketByTGTResponse*) {
  return std::tuple{rec::Json("service_ticket", &CASGetServiceTicketByTGTResponse::service_ticket)};
}

// The application's credentials come in the same two headers as in the OAuth code exchange.
struct CASVerifyTicketRequest {
  std::string service_ticket;
  std::string app_key;
  std::string app_secret;
};
constexpr auto Fields(const CASVerifyTicketRequest*) {
  return std::tuple{rec::Json("service_ticket", &CASVerifyTicketRequest::service_ticket),
                    rec::Header("X-Wuvo-App-Key", &CASVerifyTicketRequest::app_key),
                    rec::Header("X-Wuvo-App-Secret", &CASVerifyTicketRequest::app_secret)};
}

struct CASVerifyTicketResponse {
  bool ok = false;
  std::string user_id;
};
constexpr auto Fields(const CASVerifyTicketResponse*) {
  // Only user_id is marked OmitEmpty; ok is not, because false is an answer in itself.
  return std::tuple{rec::Json("ok", &CASVerifyTicketResponse::ok), rec::Json("user_id", &CASVerifyTicketResponse::user_id).OmitEmpty()};
}

// Carries neither a user id nor a token type, so the audit text of this route takes the user from
// the handler's facts.
struct SsoLogoutByTokenRequest {
  std::string access_token;
  std::string refresh_token;
};
constexpr auto Fields(const SsoLogoutByTokenRequest*) {
  return std::tuple{rec::Json("access_token", &SsoLogoutByTokenRequest::access_token),
                    rec::Json("refresh_token", &SsoLogoutByTokenRequest::refresh_token).Optional()};
}

// Both values come from headers, so the request needs no body or query.
struct IsLoginRequest {
  std::string app_key;
  std::string user_id;
};
constexpr auto Fields(const IsLoginRequest*) {
  return std::tuple{rec::Header("X-Wuvo-App-Key", &IsLoginRequest::app_key), rec::Header("X-Wuvo-User-Id", &IsLoginRequest::user_id)};
}

// The gateway's support routes.
struct PublicKeyResponse {
  std::string public_key;  // PEM (SPKI); empty when passwords are not transported encrypted
};
constexpr auto Fields(const PublicKeyResponse*) { return std::tuple{rec::Json("public_key", &PublicKeyResponse::public_key)}; }

// Both headers are optional so that a request without them still reaches the handler, which
// answers missing or wrong credentials itself.
struct AppAuthenticationRequest {
  std::string app_key;
  std::string app_secret;
};
constexpr auto Fields(const AppAuthenticationRequest*) {
  return std::tuple{rec::Header("X-Wuvo-App-Key", &AppAuthenticationRequest::app_key).Optional(),
                    rec::Header("X-Wuvo-App-Secret", &AppAuthenticationRequest::app_secret).Optional()};
}

}  // namespace ubff::sso
