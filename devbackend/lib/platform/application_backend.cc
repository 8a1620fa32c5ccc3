/*
 * Loads applications from the YAML seed and answers lookups, access decisions and secret checks
 * from memory. by_id_ owns the records and id_by_key_ leads from an app key to an id; Seed fills
 * both under one exclusive lock, so an id found by key has a record. The calls read under a shared
 * lock on mu_, and pointers from Find are used while it is held. Secrets are kept as hashes, and
 * verification compares against a copied hash after the lock is released.
 */
#include "devbackend/lib/platform/application_backend.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "devbackend/lib/directory/now.h"
#include "devbackend/lib/directory/paging.h"
#include "devbackend/lib/directory/text_match.h"
#include "devbackend/lib/errors.h"
#include "qix/svc/user/common.pb.h"

namespace ubff::devbackend {
namespace {

namespace app = qix::svc::application;
using qix::svc::user::ErrorCode;

// The application service's own sub-code for an application it does not know.
constexpr int32_t kApplicationNotFound = 14;
constexpr int32_t kApplicationUnauthenticated = 20001;
constexpr int32_t kParamsWrong = 30001;

// Serves for an unknown app key as well as an unknown id.
grpc::Status NotFound(const grpc::ServerContext& ctx) {
  return BackendError(ctx, kApplicationNotFound, kApplicationUnauthenticated, "application not found", "应用不存在",
                      grpc::StatusCode::NOT_FOUND);
}

grpc::Status AppIdRequired(const grpc::ServerContext& ctx) {
  return BackendError(ctx, ErrorCode::ErrAppIdIsRequired, kParamsWrong, "app id is required", "应用ID不能为空",
                      grpc::StatusCode::INVALID_ARGUMENT);
}

// A missing key and an empty value are refused alike; `where` tells the reader of the seed which
// entry is meant.
std::string Required(const YAML::Node& node, const char* key, const std::string& where) {
  const auto value = node[key] ? node[key].as<std::string>() : std::string();
  if (value.empty()) throw std::runtime_error(where + ": " + key + " is required");
  return value;
}

// A misspelt key would silently change what the stack does: refuse it.
void OnlyKeys(const YAML::Node& node, std::initializer_list<std::string_view> keys, const std::string& where) {
  // The mapping check must precede the key lookups that Required, Text, Flag and Effect make on
  // the same node.
  if (!node.IsMap()) throw std::runtime_error(where + ": expected a mapping");
  for (const auto& kv : node) {
    const auto key = kv.first.as<std::string>();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) throw std::runtime_error(where + ": unknown key " + key);
  }
}

std::string Text(const YAML::Node& node, const char* key) { return node[key] ? node[key].as<std::string>() : ""; }

// A missing flag means true, so applications and access entries are enabled unless the seed says
// false.
bool Flag(const YAML::Node& node, const char* key) { return node[key] ? node[key].as<bool>() : true; }

// A missing key takes the caller's fallback. Spelling is exact: "allow" throws instead of falling
// back.
app::EffectType Effect(const YAML::Node& node, const char* key, app::EffectType fallback, const std::string& where) {
  if (!node[key]) return fallback;
  const auto text = node[key].as<std::string>();
  if (text == "Allow") return app::Allow;
  if (text == "Deny") return app::Deny;
  throw std::runtime_error(where + ": " + key + " must be Allow or Deny");
}

// Criteria combine with "and", while the values inside one list combine with "or"; an empty id or
// list does not restrict. Types {User} with effects {Allow, Deny} keeps a user's entries of either
// effect.
bool Matches(const app::ApplicationAccess& a, const app::ApplicationAuthFilter& f) {
  if (!f.entity_id().empty() && a.entity_id() != f.entity_id()) return false;
  const auto& types = f.entity_type();
  if (!types.empty() && std::ranges::find(types, a.entity_type()) == types.end()) return false;
  const auto& effects = f.effects();
  if (!effects.empty() && std::ranges::find(effects, a.effect()) == effects.end()) return false;
  // An unset is_enabled means no restriction, which differs from a set false that asks for
  // disabled entries.
  if (f.has_is_enabled() && a.is_enabled() != f.is_enabled().value()) return false;
  return ContainsIgnoringCase(a.entity_name(), f.entity_name());
}

}  // namespace

void ApplicationBackend::Seed(const YAML::Node& applications, const UserIdOf& user_id_of) {
  // A seed without applications is valid and adds nothing.
  if (!applications || applications.IsNull()) return;
  if (!applications.IsSequence()) throw std::runtime_error("seed: applications must be a list");
  for (const auto& node : applications) {
    // The name is read before OnlyKeys has run, so the mapping test is needed here; an entry that
    // is no mapping stays unnamed and is refused next.
    const std::string where = "seed: application " + (node.IsMap() ? Text(node, "name") : "");
    OnlyKeys(node,
             {"name", "display_name", "description", "app_key", "app_secret", "homepage_addr", "login_callback_addr",
              "logout_callback_addr", "is_enabled", "is_sso_enabled", "default_access", "access"},
             where);
    Stored s;
    s.app.set_name(Required(node, "name", where));
    s.app.set_app_key(Required(node, "app_key", where));
    // The plain secret is hashed at once and not stored. This and the parsing below run on a local
    // record before mu_ is taken, so readers are not held up by them.
    s.secret_hash = secret_hasher_.Hash(Required(node, "app_secret", where));
    s.app.set_display_name(Text(node, "display_name"));
    s.app.set_description(Text(node, "description"));
    s.app.set_homepage_addr(Text(node, "homepage_addr"));
    s.app.set_login_callback_addr(Text(node, "login_callback_addr"));
    s.app.set_logout_callback_addr(Text(node, "logout_callback_addr"));
    s.app.set_is_enabled(Flag(node, "is_enabled"));
    s.app.set_is_sso_enabled(Flag(node, "is_sso_enabled"));
    // The fallbacks differ on purpose of use: an application without default_access denies, while
    // an access entry without an effect allows. Listing just a user therefore grants that user
    // access.
    s.app.set_default_access(Effect(node, "default_access", app::Deny, where));
    *s.app.mutable_create_time() = Now();
    *s.app.mutable_update_time() = s.app.create_time();

    // A missing "access" key yields an undefined node, which iterates as empty.
    for (const auto& entry : node["access"]) {
      OnlyKeys(entry, {"user", "effect", "is_enabled"}, where + " access");
      const std::string user = Required(entry, "user", where + " access");
      // The lookup callback also runs without mu_ held. An unknown name throws before this
      // application is stored, though applications earlier in the list stay.
      const auto user_id = user_id_of(user);
      if (!user_id) throw std::runtime_error(where + " access: unknown user " + user);
      app::ApplicationAccess& a = s.access.emplace_back();
      a.set_entity_id(*user_id);
      a.set_entity_type(app::User);
      a.set_entity_name(user);
      a.set_is_enabled(Flag(entry, "is_enabled"));
      a.set_effect(Effect(entry, "effect", app::Allow, where + " access"));
    }

    // The lock is taken per application. The key check and both insertions must share it, or a
    // reader could find a key whose record is not there yet.
    std::unique_lock lock(mu_);
    if (id_by_key_.contains(s.app.app_key())) throw std::runtime_error(where + ": app_key is taken");
    // Ids are handed out after the key check, so a taken key uses up no number. Counting starts at
    // 1.
    s.app.set_id(std::to_string(++last_app_id_));
    for (auto& a : s.access) {
      // Access ids run on across applications: if the first has two entries they get 1 and 2, and
      // the next application's first entry gets 3.
      a.set_id(std::to_string(++last_access_id_));
      a.set_app_id(s.app.id());
    }
    // The key index is filled first because the next line moves the record away.
    id_by_key_.emplace(s.app.app_key(), s.app.id());
    by_id_.emplace(s.app.id(), std::move(s));
  }
}

// The caller must hold mu_ while it uses the returned pointer.
const ApplicationBackend::Stored* ApplicationBackend::Find(const std::string& id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &it->second;
}

grpc::Status ApplicationBackend::GetApplicationByAppKey(grpc::ServerContext* ctx,
                                                        const app::GetApplicationByAppKeyRequest* req,
                                                        app::GetApplicationByAppKeyResponse* resp) {
  std::shared_lock lock(mu_);
  auto it = id_by_key_.find(req->app_key());
  if (it == id_by_key_.end()) return NotFound(*ctx);
  *resp->mutable_application() = Find(it->second)->app;
  return grpc::Status::OK;
}

// Enabled entries of the entity decide, a Deny over an Allow; without any the application's
// default access holds.
grpc::Status ApplicationBackend::GetEntityAuthAccess(grpc::ServerContext* ctx, const app::GetEntityAuthAccessRequest* req,
                                                     app::GetEntityAuthAccessResponse* resp) {
  if (req->app_id().empty()) return AppIdRequired(*ctx);
  std::shared_lock lock(mu_);
  const Stored* s = Find(req->app_id());
  if (!s) return NotFound(*ctx);
  bool allowed = false, denied = false;
  for (const auto& a : s->access) {
    // A disabled entry counts as absent: a disabled Deny beside an enabled Allow gives Allow, and
    // a disabled Deny alone gives the application's default access.
    if (!a.is_enabled() || a.entity_type() != req->entity_type() || a.entity_id() != req->entity_id()) continue;
    allowed |= a.effect() == app::Allow;
    denied |= a.effect() == app::Deny;
  }
  resp->set_effect(denied ? app::Deny : allowed ? app::Allow : s->app.default_access());
  return grpc::Status::OK;
}

grpc::Status ApplicationBackend::GetApplicationAuthList(grpc::ServerContext* ctx,
                                                        const app::GetApplicationAuthListRequest* req,
                                                        app::GetApplicationAuthListResponse* resp) {
  if (req->app_id().empty()) return AppIdRequired(*ctx);
  std::shared_lock lock(mu_);
  const Stored* s = Find(req->app_id());
  if (!s) return NotFound(*ctx);
  // These pointers lead into the stored list, so the lock stays held until the page has been
  // copied out.
  std::vector<const app::ApplicationAccess*> matches;
  for (const auto& a : s->access) {
    if (Matches(a, req->filter())) matches.push_back(&a);
  }
  for (const auto* a : PageOf(matches, req->paging_config())) *resp->add_access_list() = *a;
  // The total counts the matches before paging, so a caller can work out how many pages there are.
  resp->set_total(matches.size());
  return grpc::Status::OK;
}

grpc::Status ApplicationBackend::VerifyApplicationSecret(grpc::ServerContext*,
                                                         const app::VerifyApplicationSecretRequest* req,
                                                         app::VerifyApplicationSecretResponse* resp) {
  // The hash is copied out so that the lock can go before Verify runs; hashing a password is slow
  // by design and would otherwise hold up Seed.
  std::string stored;
  {
    std::shared_lock lock(mu_);
    auto it = id_by_key_.find(req->app_key());
    // The caller sees the same answer for an unknown key as for a wrong secret: an OK status with
    // is_valid false.
    if (it == id_by_key_.end()) return grpc::Status::OK;  // is_valid stays false
    stored = Find(it->second)->secret_hash;
  }
  resp->set_is_valid(PasswordHasher::Verify(req->app_secret(), stored));
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
