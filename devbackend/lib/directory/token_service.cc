/*
 * Issues, checks, refreshes and revokes random tokens whose live state is in Redis: a token is a
 * key made of its type's prefix and the token text, holding the user id and expiring by itself.
 * Issue writes these keys for the generate and refresh calls once the request has been checked.
 * User tokens are also recorded in sessions_ with their device, so that they can be revoked by
 * user and device type, and DropDead removes records whose keys are gone. Redis failures are
 * logged and turned into a fault by StoreFailed.
 */
#include "devbackend/lib/directory/token_service.h"

#include <array>
#include <mutex>

#include "base/log.h"
#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/random_hex.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "rt/fiber.h"

namespace ubff::devbackend {
namespace {

namespace pb = qix::svc::user;

// Gives tokens of 64 hex digits.
constexpr size_t kTokenBytes = 32;

// How the user id is held under a token's key: as the plain value, or in the field userId of a
// hash.
enum class KeyKind { String, Hash };

struct TypeKeys {
  std::string_view access;
  std::string_view refresh;  // empty: this service issues no refresh tokens of the type
  KeyKind kind;
};

// Readers and writers must both take the kind from here, since Redis answers a string command on a
// hash key with an error. Any value not listed gets the user token keys, so a type taken from a
// request has to pass CheckType first.
TypeKeys KeysOf(pb::TokenType type) {
  switch (type) {
    case pb::ApplicationToken:
      return {"wuvo:app:token:", "wuvo:app:refresh_token:", KeyKind::Hash};
    case pb::AdminToken:
      return {"wuvo:admin:token:", "", KeyKind::String};
    default:
      return {"wuvo:user:token:", "wuvo:user:refresh_token:", KeyKind::String};
  }
}

// Every prefix a live token may stand under, to tell a token of another type from an unknown one.
constexpr std::array<std::string_view, 5> kAllPrefixes = {
    "wuvo:user:token:", "wuvo:user:refresh_token:", "wuvo:app:token:", "wuvo:app:refresh_token:", "wuvo:admin:token:"};

// Takes a refresh token out of Redis in one step, so it can be used once: answers its user id and
// the seconds it had left, or nil.
constexpr std::string_view kConsumeScript = R"lua(
local kind = redis.call('TYPE', KEYS[1])['ok']
local user
if kind == 'string' then user = redis.call('GET', KEYS[1])
elseif kind == 'hash' then user = redis.call('HGET', KEYS[1], 'userId')
end
if not user then return false end
local ttl = redis.call('TTL', KEYS[1])
redis.call('DEL', KEYS[1])
return {user, ttl}
)lua";

// Adds one command for a string and four for a hash, so the replies to these writes do not line up
// one to one with tokens.
void AppendWrite(std::vector<std::vector<std::string>>& commands, KeyKind kind, std::string key,
                 const std::string& user_id, int64_t seconds) {
  if (kind == KeyKind::String) {
    // SET with EX stores the value and its expiry in one step.
    commands.push_back({"SET", std::move(key), user_id, "EX", std::to_string(seconds)});
    return;
  }
  // HSET cannot set an expiry, so it is paired with EXPIRE in a transaction; otherwise a
  // connection lost between the two could leave a token that never expires.
  commands.push_back({"MULTI"});
  commands.push_back({"HSET", key, "userId", user_id});
  commands.push_back({"EXPIRE", std::move(key), std::to_string(seconds)});
  commands.push_back({"EXEC"});
}

// A command on the user keys of a session's tokens (a session has at least one).
std::vector<std::string> OnSessionKeys(std::string command, const UserSession& session) {
  // Sessions are recorded for user tokens only, so the type is fixed.
  const TypeKeys keys = KeysOf(pb::UserToken);
  std::vector<std::string> out{std::move(command)};
  // Both keys go into one command, so a single integer reply covers the session: EXISTS or DEL
  // answers 0, 1 or 2.
  if (!session.access_token.empty()) out.push_back(std::string(keys.access) + session.access_token);
  if (!session.refresh_token.empty()) out.push_back(std::string(keys.refresh) + session.refresh_token);
  return out;
}

// The log gets the step and the error text, while the caller gets only the general fault.
Fault StoreFailed(std::string_view what, const Error& error) {
  logging::Error("token store failed", {{"step", std::string(what)}, {"error", error.Text()}});
  return faults::SessionStoreUnreachable();
}

// Runs commands in one round trip; any error reply is a failure.
Outcome<std::vector<redis::Reply>> Run(redis::Client& redis, std::string_view what,
                                       const std::vector<std::vector<std::string>>& commands) {
  // Replies come in the order of the commands; DropDead and RevokeTokenByUserIdDeviceType rely on
  // this to match them to sessions by index.
  auto replies = redis.Pipeline(rt::Fiber::Thread(), commands);
  if (!replies) return Refuse(StoreFailed(what, replies.error()));
  for (const auto& reply : *replies) {
    // Redis carries on with a pipeline after a failing command, so each reply has to be looked at,
    // and other commands may have taken effect even when this returns a failure.
    if (reply.type == redis::Reply::Type::Error) return Refuse(StoreFailed(what, Error::Plain(reply.str)));
  }
  return std::move(*replies);
}

// An enum field may carry a number that names no value, which KeysOf would treat as a user token.
std::optional<Fault> CheckType(pb::TokenType type) {
  if (pb::TokenType_IsValid(type)) return std::nullopt;
  return faults::WrongParams("unknown token type", "未知的令牌类型");
}

struct Lifetimes {
  int64_t access = 0;  // 0: no token of the kind is asked for
  int64_t refresh = 0;
};

// The lifetimes a generate request asks for; each must be positive, and one must be asked.
template <class Request>
Outcome<Lifetimes> AskedLifetimes(const Request& req) {
  Lifetimes out;
  if (req.has_generate_access_token()) out.access = req.generate_access_token().expire_in();
  if (req.has_generate_refresh_token()) out.refresh = req.generate_refresh_token().expire_in();
  // The has_ checks tell a token asked for with lifetime 0, which is refused, from one not asked
  // for, which also leaves 0 in the result.
  if ((req.has_generate_access_token() && out.access <= 0) || (req.has_generate_refresh_token() && out.refresh <= 0)) {
    return Refuse(faults::WrongParams("token lifetime must be positive", "令牌有效期须为正数"));
  }
  // After the check above, 0 can only mean that the token was not asked for.
  if (out.access == 0 && out.refresh == 0) {
    return Refuse(faults::WrongParams("no token is asked for", "未要求签发令牌"));
  }
  return out;
}

}  // namespace

// The tokens written by one Issue call; one that was not asked for stays empty.
struct TokenService::Issued {
  std::string access_token;
  std::string refresh_token;

  pb::Token ToToken(int64_t access_expire_in) const {
    pb::Token token;
    token.set_access_token(access_token);
    token.set_refresh_token(refresh_token);
    if (!access_token.empty()) {
      token.set_expire_in(access_expire_in);
      // A lifetime of 3600 gives 3600 - 720 = 2880. The division drops the remainder, so below 5
      // seconds the result equals the full lifetime.
      token.set_refresh_after(access_expire_in - access_expire_in / 5);  // seconds: at four fifths of the lifetime
    }
    return token;
  }
};

// The shared lock ends with this call and is not held during the Redis round trips that follow.
std::optional<Fault> TokenService::CheckUser(const std::string& user_id) {
  if (user_id.empty()) return faults::TokenEntityIdRequired();
  std::shared_lock lock(state_.mutex);
  if (state_.users.Find(user_id) == nullptr) return faults::UserNotFound();
  return std::nullopt;
}

// A lifetime of 0 skips that token. The refresh lifetime must be 0 for a type without a refresh
// prefix, as the key would otherwise be the bare token. Callers check the user and the lifetimes
// beforehand.
Outcome<TokenService::Issued> TokenService::Issue(pb::TokenType type, const std::string& user_id,
                                                  int64_t access_expire_in, int64_t refresh_expire_in) {
  const TypeKeys keys = KeysOf(type);
  Issued issued;
  std::vector<std::vector<std::string>> commands;
  if (access_expire_in > 0) {
    issued.access_token = RandomHex(kTokenBytes);
    AppendWrite(commands, keys.kind, std::string(keys.access) + issued.access_token, user_id, access_expire_in);
  }
  if (refresh_expire_in > 0) {
    issued.refresh_token = RandomHex(kTokenBytes);
    AppendWrite(commands, keys.kind, std::string(keys.refresh) + issued.refresh_token, user_id, refresh_expire_in);
  }
  // Both tokens are written in one round trip, and their text is returned only if no reply was an
  // error.
  if (auto written = Run(*redis_, "issue", commands); !written) return Refuse(written.error());
  return issued;
}

// Redis expires keys without telling this service, so session records are compared with the live
// keys whenever a session is added.
void TokenService::DropDead(const std::string& user_id, const std::vector<UserSession>& sessions) {
  if (sessions.empty()) return;
  std::vector<std::vector<std::string>> commands;
  for (const auto& s : sessions) commands.push_back(OnSessionKeys("EXISTS", s));
  auto replies = Run(*redis_, "check sessions", commands);
  // Pruning is only housekeeping: the caller's token is already issued, so a failure here leaves
  // the records for a later call.
  if (!replies) return;
  std::set<uint64_t> dead;
  for (size_t i = 0; i < sessions.size(); ++i) {
    // 0 means that both keys are gone. A session whose access token has expired but whose refresh
    // token lives still counts 1 and is kept.
    if ((*replies)[i].integer == 0) dead.insert(sessions[i].id);
  }
  sessions_.Drop(user_id, dead);
}

grpc::Status TokenService::GenerateUserToken(grpc::ServerContext* ctx, const pb::GenerateUserTokenRequest* req,
                                             pb::GenerateUserTokenResponse* resp) {
  const auto lifetimes = AskedLifetimes(*req);
  if (!lifetimes) return ToStatus(*ctx, lifetimes.error());
  if (auto fault = CheckUser(req->user_id())) return ToStatus(*ctx, *fault);
  auto issued = Issue(pb::UserToken, req->user_id(), lifetimes->access, lifetimes->refresh);
  if (!issued) return ToStatus(*ctx, issued.error());
  // Recorded only after Redis has accepted the tokens, so a failed issue leaves no session behind.
  // The sessions that Add hands back are then checked for dead ones.
  DropDead(req->user_id(), sessions_.Add(req->user_id(), UserSession{.access_token = issued->access_token,
                                                                     .refresh_token = issued->refresh_token,
                                                                     .device_type = req->device_info().device_type(),
                                                                     .device_name = req->device_info().device_name()}));
  *resp->mutable_token() = issued->ToToken(lifetimes->access);
  logging::Info("issued user token", {{"user_id", req->user_id()}});
  return grpc::Status::OK;
}

// The application id is required and logged but not stored with the token. No session is recorded
// either, so revoking by device type does not reach these tokens.
grpc::Status TokenService::GenerateApplicationToken(grpc::ServerContext* ctx,
                                                    const pb::GenerateApplicationTokenRequest* req,
                                                    pb::GenerateApplicationTokenResponse* resp) {
  if (req->application_id().empty()) return ToStatus(*ctx, faults::AppIdRequired());
  const auto lifetimes = AskedLifetimes(*req);
  if (!lifetimes) return ToStatus(*ctx, lifetimes.error());
  if (auto fault = CheckUser(req->user_id())) return ToStatus(*ctx, *fault);
  auto issued = Issue(pb::ApplicationToken, req->user_id(), lifetimes->access, lifetimes->refresh);
  if (!issued) return ToStatus(*ctx, issued.error());
  *resp->mutable_token() = issued->ToToken(lifetimes->access);
  logging::Info("issued application token", {{"user_id", req->user_id()}, {"app_key", req->application_id()}});
  return grpc::Status::OK;
}

grpc::Status TokenService::VerifyToken(grpc::ServerContext* ctx, const pb::VerifyTokenRequest* req,
                                       pb::VerifyTokenResponse* resp) {
  if (auto fault = CheckType(req->token_type())) return ToStatus(*ctx, *fault);
  // An empty token is answered with success and ok left false, without asking Redis.
  if (req->token().empty()) return grpc::Status::OK;
  // Looks under the access prefix only, so a refresh token does not verify.
  auto exists = Run(*redis_, "verify", {{"EXISTS", std::string(KeysOf(req->token_type()).access) + req->token()}});
  if (!exists) return ToStatus(*ctx, exists.error());
  resp->set_ok(exists->front().integer > 0);
  return grpc::Status::OK;
}

grpc::Status TokenService::GetUserIdByToken(grpc::ServerContext* ctx, const pb::GetUserIdByTokenRequest* req,
                                            pb::GetUserIdByTokenResponse* resp) {
  if (auto fault = CheckType(req->token_type())) return ToStatus(*ctx, *fault);
  if (req->access_token().empty()) return ToStatus(*ctx, faults::AccessTokenRequired());
  const TypeKeys keys = KeysOf(req->token_type());
  const std::string key = std::string(keys.access) + req->access_token();
  // The read must match the way AppendWrite stored the type.
  auto user = keys.kind == KeyKind::String ? redis_->Get(rt::Fiber::Thread(), key) : redis_->HGet(rt::Fiber::Thread(), key, "userId");
  // The outer result tells whether Redis answered, the inner one whether the token exists.
  if (!user) return ToStatus(*ctx, StoreFailed("user id by token", user.error()));
  if (!*user) return ToStatus(*ctx, faults::TokenNotFound());
  resp->set_user_id(**user);
  return grpc::Status::OK;
}

// Trades a refresh token for a new pair. The script removes the old token as it reads it, so of
// two calls with the same token only one can succeed. If nothing usable comes back, the token is
// looked up under the other prefixes to choose the error.
grpc::Status TokenService::RefreshToken(grpc::ServerContext* ctx, const pb::RefreshTokenRequest* req,
                                        pb::RefreshTokenResponse* resp) {
  if (auto fault = CheckType(req->token_type())) return ToStatus(*ctx, *fault);
  if (req->refresh_token().empty()) return ToStatus(*ctx, faults::RefreshTokenRequired());
  if (req->expire_in() <= 0) {
    return ToStatus(*ctx, faults::WrongParams("token lifetime must be positive", "令牌有效期须为正数"));
  }
  const TypeKeys keys = KeysOf(req->token_type());
  // Admin tokens have no refresh keys, so they go straight to the lookup below.
  if (!keys.refresh.empty()) {
    auto consumed = redis_->Eval(rt::Fiber::Thread(), kConsumeScript, {std::string(keys.refresh) + req->refresh_token()}, {});
    if (!consumed) return ToStatus(*ctx, StoreFailed("refresh", consumed.error()));
    // A nil reply means no such token and fails the type test. TTL rounds to 0 at the very end of
    // a key's life and is -1 for a key without expiry; neither can serve as a new lifetime, so
    // both fall through to the lookup.
    if (consumed->type == redis::Reply::Type::Array && consumed->elements.size() == 2 &&
        consumed->elements[1].integer > 0) {
      const std::string user_id = consumed->elements[0].str;
      // The old refresh token is already spent at this point, and a failure from here on does not
      // restore it.
      if (auto fault = CheckUser(user_id)) return ToStatus(*ctx, *fault);
      // The new refresh token gets only the seconds the old one had left, so refreshing does not
      // prolong the login: one issued for 86400 seconds and used after 3600 is replaced by one for
      // 82800.
      auto issued = Issue(req->token_type(), user_id, req->expire_in(), consumed->elements[1].integer);
      if (!issued) return ToStatus(*ctx, issued.error());
      if (req->token_type() == pb::UserToken) {
        // The request names no device, so it is taken from the session that held the old refresh
        // token. The old access token is not deleted here and runs until its own expiry.
        auto [device_type, device_name] = sessions_.DeviceOf(user_id, req->refresh_token());
        DropDead(user_id, sessions_.Add(user_id, UserSession{.access_token = issued->access_token,
                                                             .refresh_token = issued->refresh_token,
                                                             .device_type = device_type,
                                                             .device_name = std::move(device_name)}));
      }
      *resp->mutable_token() = issued->ToToken(req->expire_in());
      return grpc::Status::OK;
    }
  }
  // Not a live refresh token of this type: a token of another kind is wrong, anything else unknown.
  std::vector<std::vector<std::string>> lookups;
  for (const auto prefix : kAllPrefixes) {
    // The type's own refresh prefix was already tried by the script. For a type without one, all
    // five prefixes are looked up.
    if (prefix != keys.refresh) lookups.push_back({"EXISTS", std::string(prefix) + req->refresh_token()});
  }
  auto found = Run(*redis_, "refresh", lookups);
  if (!found) return ToStatus(*ctx, found.error());
  // An access token sent as a refresh token, for instance, is found here and reported as wrong,
  // not as unknown.
  const bool elsewhere = std::any_of(found->begin(), found->end(), [](const redis::Reply& r) { return r.integer > 0; });
  return ToStatus(*ctx, elsewhere ? faults::TokenIsWrong() : faults::TokenNotFound());
}

// Succeeds even if the tokens are unknown, already expired or not given, so it can be repeated.
// Session records stay untouched, and DropDead clears them once their keys are gone.
grpc::Status TokenService::RevokeToken(grpc::ServerContext* ctx, const pb::RevokeTokenRequest* req,
                                       google::protobuf::Empty*) {
  if (auto fault = CheckType(req->token_type())) return ToStatus(*ctx, *fault);
  const TypeKeys keys = KeysOf(req->token_type());
  std::vector<std::string> doomed;
  if (!req->access_token().empty()) doomed.push_back(std::string(keys.access) + req->access_token());
  // Without a refresh prefix the key would be the bare token, so the refresh token is passed over.
  if (!req->refresh_token().empty() && !keys.refresh.empty()) {
    doomed.push_back(std::string(keys.refresh) + req->refresh_token());
  }
  if (doomed.empty()) return grpc::Status::OK;
  if (auto deleted = redis_->Del(rt::Fiber::Thread(), doomed); !deleted) return ToStatus(*ctx, StoreFailed("revoke", deleted.error()));
  return grpc::Status::OK;
}

grpc::Status TokenService::RevokeTokenByUserIdDeviceType(grpc::ServerContext* ctx,
                                                         const pb::RevokeTokenByUserIdDeviceTypeRequest* req,
                                                         pb::RevokeTokenByUserIdDeviceTypeResponse* resp) {
  std::set<pb::DeviceType> types;
  for (const int type : req->device_types()) types.insert(static_cast<pb::DeviceType>(type));
  // Shared by all users of the request, so a device name used by several sessions is reported
  // once.
  std::set<std::string> named;
  for (const auto& user_id : req->user_ids()) {
    // Takes the records out before their keys are deleted, which is why a failure below has to put
    // them back.
    const auto sessions = sessions_.TakeOnDevices(user_id, types);
    if (sessions.empty()) continue;
    std::vector<std::vector<std::string>> commands;
    // One DEL per session, so that reply i tells whether session i was still live.
    for (const auto& s : sessions) commands.push_back(OnSessionKeys("DEL", s));
    auto deleted = Run(*redis_, "revoke sessions", commands);
    if (!deleted) {
      for (const auto& s : sessions) sessions_.Add(user_id, s);  // still live: keep them revocable
      // Users handled earlier in the loop stay revoked, and the remaining ones are not touched.
      return ToStatus(*ctx, deleted.error());
    }
    for (size_t i = 0; i < sessions.size(); ++i) {
      // Only live sessions were ended; a device without a name has nothing to report.
      const auto& name = sessions[i].device_name;
      // A count of 0 means the keys had already expired, so the device is not reported as logged
      // out.
      if ((*deleted)[i].integer > 0 && !name.empty() && named.insert(name).second) resp->add_device_names(name);
    }
    // Counts the sessions taken, including those whose tokens had already expired.
    logging::Info("ended sessions of user", {{"user_id", user_id}, {"sessions", std::to_string(sessions.size())}});
  }
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
