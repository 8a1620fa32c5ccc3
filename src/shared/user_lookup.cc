/*
 * Wraps the user service's calls for reading users and for reading and writing settings, and
 * builds names for audit texts from the users read. Calls run under the request's own context, and
 * their failures go back to the caller. FindUser sits on GetUserByIdentity and adds the rule that
 * no user is an error. The UserNames overload that takes ids sits on BatchGetUsers and JoinedNames
 * and swaps a failure for a log line and an empty text.
 */
#include "shared/user_lookup.h"

#include "app/service_context.h"
#include "base/error_codes.h"
#include "qix/svc/user/user.grpc.pb.h"

namespace ubff::users {

namespace pb = qix::svc::user;

Result<std::optional<pb::User>> GetUserByIdentity(const app::Ctx& ctx, std::string_view id, std::string_view outer_id,
                                                  std::string_view name) {
  pb::GetUserRequest req;
  // One key is sent even when several are given: with id "7" and name "ann" the service is asked
  // for 7, and the name is not compared with the answer.
  if (!id.empty()) req.set_id(std::string(id));
  else if (!name.empty()) req.set_name(std::string(name));
  else if (!outer_id.empty()) req.set_outer_id(std::string(outer_id));
  else return Fail(errs::UserIdentityMissing);

  auto resp = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::GetUser, req);
  if (!resp) return Fail(resp.error());
  // An answer without a user is a success holding an empty optional, so callers must test both
  // levels.
  if (!resp->has_user()) return std::optional<pb::User>();
  return std::optional<pb::User>(std::move(*resp->mutable_user()));
}

Result<pb::User> FindUser(const app::Ctx& ctx, std::string_view failure, std::string_view id,
                          std::string_view outer_id, std::string_view name) {
  auto user = GetUserByIdentity(ctx, id, outer_id, name);
  // The first test is for a failed call, the second for an answer without a user; the double
  // dereference then moves the user out of the local result.
  if (user && *user) return std::move(**user);
  const Error err = user ? errs::UserNotFound : user.error();
  // A backend failure is returned without a log line from here.
  if (!err.IsBackend()) ctx.log.Errorf("{} error: {}", failure, err.Verbose());
  return Fail(err);
}

Result<std::map<std::string, std::string>> ReadUserSettings(const app::Ctx& ctx, const std::string& id) {
  pb::GetUserSettingsRequest req;
  req.set_id(id);
  auto r = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::GetUserSettings, req);
  if (!r) return Fail(r.error());
  return std::map<std::string, std::string>(r->settings().begin(), r->settings().end());
}

Status WriteUserSettings(const app::Ctx& ctx, const std::string& id,
                         const std::vector<std::pair<std::string_view, std::string>>& updates) {
  pb::UpdateUserSettingsRequest req;
  req.set_id(id);
  for (const auto& [key, value] : updates) {
    auto* item = req.add_updates();
    item->set_key(std::string(key));
    item->set_value(value);
  }
  auto r = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::UpdateUserSettings, req);
  if (!r) return Fail(r.error());
  return {};
}

Result<std::map<std::string, pb::User>> BatchGetUsers(const app::Ctx& ctx, const std::vector<std::string>& ids) {
  pb::BatchGetUsersRequest req;
  req.mutable_ids()->Assign(ids.begin(), ids.end());
  auto resp = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::BatchGetUsers, req);
  if (!resp) return Fail(resp.error());
  std::map<std::string, pb::User> users;
  for (auto& result : *resp->mutable_results()) {
    if (!result.has_user()) continue;  // an id that could not be read
    // The key is copied out first because the next line moves the user away. If two results carry
    // the same id, the later one replaces the earlier.
    std::string id = result.user().id();
    users.insert_or_assign(std::move(id), std::move(*result.mutable_user()));
  }
  return users;
}

std::string UserNames(const app::Ctx& ctx, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  auto found = BatchGetUsers(ctx, ids);
  if (!found) {
    ctx.log.Errorf("UserNames failed, BatchGetUsers error: {}", found.error().Text());
    return {};
  }
  return JoinedNames(*found);
}

std::string UserNames(const app::Ctx& ctx, const app::AuditFacts& facts, const std::vector<std::string>& ids) {
  // A text that is set but empty counts as read and causes no new lookup.
  return facts.user_names ? *facts.user_names : UserNames(ctx, ids);
}

std::string JoinedNames(const std::map<std::string, pb::User>& found) {
  std::string names;
  // The map is sorted by id as text, so the names follow that order and not the order asked for.
  // Users "10" named "ann" and "9" without a name give "ann,9".
  for (const auto& [id, user] : found) {
    if (!names.empty()) names += ',';
    names += user.name().empty() ? id : user.name();
  }
  return names;
}

std::string NameOf(const pb::User& user) { return user.name().empty() ? user.id() : user.name(); }

app::AuditFacts NamedIfRead(const std::optional<pb::User>& user) {
  app::AuditFacts facts;
  // Without a user, user_names stays unset, which tells UserNames to read the names itself.
  if (user) facts.user_names = NameOf(*user);
  return facts;
}

}  // namespace ubff::users
