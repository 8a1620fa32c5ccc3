// The records of the session and single-sign-on routes.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "http/record.h"
#include "users/types.h"

namespace sso {

// The token pair handed to clients, as the token service issued it.
struct Token {
  std::string AccessToken;
  int64_t ExpireIn = 0;
  std::string RefreshToken;
  int64_t RefreshAfter = 0;
};
constexpr auto Fields(const Token*) {
  return std::tuple{rec::Json("access_token", &Token::AccessToken), rec::Json("expire_in", &Token::ExpireIn),
                    rec::Json("refresh_token", &Token::RefreshToken), rec::Json("refresh_after", &Token::RefreshAfter)};
}

struct AuthenticationRequest {
  std::string Token;
  int32_t TokenType = 0;
  std::string XForwardedUri;
  std::string XWuvoReqFrom;
};
constexpr auto Fields(const AuthenticationRequest*) {
  return std::tuple{rec::Json("token", &AuthenticationRequest::Token).Optional(),
                    rec::Json("token_type", &AuthenticationRequest::TokenType).Optional(),
                    rec::Header("X-Forwarded-Uri", &AuthenticationRequest::XForwardedUri).Optional(),
                    rec::Header("X-Wuvo-Req-From", &AuthenticationRequest::XWuvoReqFrom).Optional()};
}

struct LoginRequest {
  std::string Username;
  std::string Password;
};
constexpr auto Fields(const LoginRequest*) {
  return std::tuple{rec::Json("username", &LoginRequest::Username).OmitEmpty(),
                    rec::Json("password", &LoginRequest::Password).OmitEmpty()};
}

struct LoginResponse {
  std::string Id;
  std::optional<sso::Token> Token;
};
constexpr auto Fields(const LoginResponse*) {
  return std::tuple{rec::Json("id", &LoginResponse::Id).OmitEmpty(), rec::Json("token", &LoginResponse::Token).OmitEmpty()};
}

struct LogoutRequest {
  std::string AccessToken;
  std::string RefreshToken;
  std::string UserId;
};
constexpr auto Fields(const LogoutRequest*) {
  return std::tuple{rec::Json("access_token", &LogoutRequest::AccessToken),
                    rec::Json("refresh_token", &LogoutRequest::RefreshToken).Optional(),
                    rec::Json("X-Wuvo-User-Id", &LogoutRequest::UserId)};
}

struct LogoutUsersRequest {
  std::vector<std::string> UserIds;
};
constexpr auto Fields(const LogoutUsersRequest*) {
  return std::tuple{rec::Json("user_ids", &LogoutUsersRequest::UserIds).OmitEmpty()};
}

struct LogoutSameDeviceTypeOnActiveRequest {
  std::string UserId;
};
constexpr auto Fields(const LogoutSameDeviceTypeOnActiveRequest*) {
  return std::tuple{rec::Json("user_id", &LogoutSameDeviceTypeOnActiveRequest::UserId).OmitEmpty()};
}

struct LogoutSameDeviceTypeOnActiveResponse {
  std::optional<std::vector<std::string>> DeviceNames;  // null when no device was named
};
constexpr auto Fields(const LogoutSameDeviceTypeOnActiveResponse*) {
  return std::tuple{rec::Json("device_names", &LogoutSameDeviceTypeOnActiveResponse::DeviceNames)};
}

struct VerifyTokenRequest {
  std::string Token;
  int32_t TokenType = 0;
};
constexpr auto Fields(const VerifyTokenRequest*) {
  return std::tuple{rec::Json("token", &VerifyTokenRequest::Token),
                    rec::Json("token_type", &VerifyTokenRequest::TokenType).Optional()};
}

struct VerifyTokenResponse {
  bool Ok = false;
};
constexpr auto Fields(const VerifyTokenResponse*) { return std::tuple{rec::Json("ok", &VerifyTokenResponse::Ok)}; }

struct RefreshTokenRequest {
  std::string RefreshToken;
  int32_t TokenType = 0;
};
constexpr auto Fields(const RefreshTokenRequest*) {
  return std::tuple{rec::Json("refresh_token", &RefreshTokenRequest::RefreshToken),
                    rec::Json("token_type", &RefreshTokenRequest::TokenType).Optional()};
}

struct RevokeTokenRequest {
  std::string AccessToken;
  std::string RefreshToken;
  int32_t TokenType = 0;
};
constexpr auto Fields(const RevokeTokenRequest*) {
  return std::tuple{rec::Json("access_token", &RevokeTokenRequest::AccessToken).Optional(),
                    rec::Json("refresh_token", &RevokeTokenRequest::RefreshToken).Optional(),
                    rec::Json("token_type", &RevokeTokenRequest::TokenType).Optional()};
}

struct GetUserByTokenRequest {
  std::string AccessToken;
  int32_t TokenType = 0;
};
constexpr auto Fields(const GetUserByTokenRequest*) {
  return std::tuple{rec::Json("access_token", &GetUserByTokenRequest::AccessToken),
                    rec::Json("token_type", &GetUserByTokenRequest::TokenType).Optional()};
}

struct GetUserByTokenResponse {
  users::SimpleUser User;
};
constexpr auto Fields(const GetUserByTokenResponse*) { return std::tuple{rec::Json("user", &GetUserByTokenResponse::User)}; }

struct OAuthAuthorizeRequest {
  std::string ResponseType;
  std::string AppKey;
  std::string RedirectUri;
  std::string UserId;
};
constexpr auto Fields(const OAuthAuthorizeRequest*) {
  return std::tuple{rec::Form("response_type", &OAuthAuthorizeRequest::ResponseType),
                    rec::Form("app_key", &OAuthAuthorizeRequest::AppKey),
                    rec::Form("redirect_uri", &OAuthAuthorizeRequest::RedirectUri).Optional(),
                    rec::Header("X-Wuvo-User-Id", &OAuthAuthorizeRequest::UserId)};
}

struct OAuthAuthorizeResponse {
  std::string Code;
};
constexpr auto Fields(const OAuthAuthorizeResponse*) { return std::tuple{rec::Json("code", &OAuthAuthorizeResponse::Code)}; }

struct OAuthGetTokenByCodeRequest {
  std::string Code;
  std::string GrantType;
  std::string AppKey;
  std::string AppSecret;
};
constexpr auto Fields(const OAuthGetTokenByCodeRequest*) {
  return std::tuple{rec::Json("code", &OAuthGetTokenByCodeRequest::Code),
                    rec::Json("grant_type", &OAuthGetTokenByCodeRequest::GrantType),
                    rec::Header("X-Wuvo-App-Key", &OAuthGetTokenByCodeRequest::AppKey),
                    rec::Header("X-Wuvo-App-Secret", &OAuthGetTokenByCodeRequest::AppSecret)};
}

struct CASAuthorizeRequest {
  std::string AppKey;
  std::string RedirectUri;
  std::string UserId;
};
constexpr auto Fields(const CASAuthorizeRequest*) {
  return std::tuple{rec::Form("app_key", &CASAuthorizeRequest::AppKey),
                    rec::Form("redirect_uri", &CASAuthorizeRequest::RedirectUri).Optional(),
                    rec::Header("X-Wuvo-User-Id", &CASAuthorizeRequest::UserId)};
}

struct CASGetServiceTicketByTGTRequest {
  std::string TicketGrantingTicket;
};
constexpr auto Fields(const CASGetServiceTicketByTGTRequest*) {
  return std::tuple{rec::Json("ticket_granting_ticket", &CASGetServiceTicketByTGTRequest::TicketGrantingTicket)};
}

struct CASGetServiceTicketByTGTResponse {
  std::string ServiceTicket;
};
constexpr auto Fields(const CASGetServiceTicketByTGTResponse*) {
  return std::tuple{rec::Json("service_ticket", &CASGetServiceTicketByTGTResponse::ServiceTicket)};
}

struct CASVerifyTicketRequest {
  std::string ServiceTicket;
  std::string AppKey;
  std::string AppSecret;
};
constexpr auto Fields(const CASVerifyTicketRequest*) {
  return std::tuple{rec::Json("service_ticket", &CASVerifyTicketRequest::ServiceTicket),
                    rec::Header("X-Wuvo-App-Key", &CASVerifyTicketRequest::AppKey),
                    rec::Header("X-Wuvo-App-Secret", &CASVerifyTicketRequest::AppSecret)};
}

struct CASVerifyTicketResponse {
  bool Ok = false;
  std::string UserId;
};
constexpr auto Fields(const CASVerifyTicketResponse*) {
  return std::tuple{rec::Json("ok", &CASVerifyTicketResponse::Ok), rec::Json("user_id", &CASVerifyTicketResponse::UserId).OmitEmpty()};
}

struct SsoLogoutByTokenRequest {
  std::string AccessToken;
  std::string RefreshToken;
};
constexpr auto Fields(const SsoLogoutByTokenRequest*) {
  return std::tuple{rec::Json("access_token", &SsoLogoutByTokenRequest::AccessToken),
                    rec::Json("refresh_token", &SsoLogoutByTokenRequest::RefreshToken).Optional()};
}

struct IsLoginRequest {
  std::string AppKey;
  std::string UserId;
};
constexpr auto Fields(const IsLoginRequest*) {
  return std::tuple{rec::Header("X-Wuvo-App-Key", &IsLoginRequest::AppKey), rec::Header("X-Wuvo-User-Id", &IsLoginRequest::UserId)};
}

}  // namespace sso
