// TokenService: random tokens kept as Redis keys that the gateway reads directly. Per type:
//
//   user:        "wuvo:user:token:" + access token          string = user id, TTL the access lifetime
//                "wuvo:user:refresh_token:" + refresh token  string = user id, TTL the refresh lifetime
//   application: "wuvo:app:token:" + access token           hash, field "userId" = user id
//                "wuvo:app:refresh_token:" + refresh token   hash, field "userId" = user id
//   admin:       "wuvo:admin:token:" + access token         string = administrator id (read, verified
//                                                            and revoked here; issued elsewhere)
//
// A refresh consumes the refresh token and issues a new pair; the new refresh token lives as long
// as the old one had left, so a login lasts at most its refresh lifetime. The old access token
// stays valid until it expires.
#pragma once

#include <memory>
#include <string>

#include "devbackend/lib/directory/directory_state.h"
#include "devbackend/lib/directory/token_sessions.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "redis/client.h"

namespace ubff::devbackend {

class TokenService final : public qix::svc::user::TokenService::Service {
 public:
  TokenService(DirectoryState& state, std::shared_ptr<redis::Client> redis) : state_(state), redis_(std::move(redis)) {}

  grpc::Status GenerateUserToken(grpc::ServerContext* ctx, const qix::svc::user::GenerateUserTokenRequest* req,
                                 qix::svc::user::GenerateUserTokenResponse* resp) override;
  grpc::Status GenerateApplicationToken(grpc::ServerContext* ctx,
                                        const qix::svc::user::GenerateApplicationTokenRequest* req,
                                        qix::svc::user::GenerateApplicationTokenResponse* resp) override;
  grpc::Status VerifyToken(grpc::ServerContext* ctx, const qix::svc::user::VerifyTokenRequest* req,
                           qix::svc::user::VerifyTokenResponse* resp) override;
  grpc::Status GetUserIdByToken(grpc::ServerContext* ctx, const qix::svc::user::GetUserIdByTokenRequest* req,
                                qix::svc::user::GetUserIdByTokenResponse* resp) override;
  grpc::Status RefreshToken(grpc::ServerContext* ctx, const qix::svc::user::RefreshTokenRequest* req,
                            qix::svc::user::RefreshTokenResponse* resp) override;
  grpc::Status RevokeToken(grpc::ServerContext* ctx, const qix::svc::user::RevokeTokenRequest* req,
                           google::protobuf::Empty* resp) override;
  grpc::Status RevokeTokenByUserIdDeviceType(grpc::ServerContext* ctx,
                                             const qix::svc::user::RevokeTokenByUserIdDeviceTypeRequest* req,
                                             qix::svc::user::RevokeTokenByUserIdDeviceTypeResponse* resp) override;

 private:
  struct Issued;
  // Issues the asked tokens of one type for a known user and writes their keys.
  Outcome<Issued> Issue(qix::svc::user::TokenType type, const std::string& user_id, int64_t access_expire_in,
                        int64_t refresh_expire_in);
  // Drops the sessions of the user whose keys have all gone.
  void DropDead(const std::string& user_id, const std::vector<UserSession>& sessions);
  std::optional<Fault> CheckUser(const std::string& user_id);

  DirectoryState& state_;
  std::shared_ptr<redis::Client> redis_;
  SessionRegistry sessions_;
};

}  // namespace ubff::devbackend
