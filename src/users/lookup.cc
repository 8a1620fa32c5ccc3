/*
 * Reads users from the user service, singly by one identity or in bulk by id, and renders a bulk
 * read as comma-separated names. The two readers return a failed call as an error; UserNames logs
 * it and returns empty text.
 */
#include "users/lookup.h"

#include "app/service_context.h"
#include "base/error_codes.h"

namespace ubff::users {

namespace pb = qix::svc::user;

// Sends only the first non-empty of id, name and outer_id, which is not the parameter order: given
// both a name and an outer_id, the name decides. Success may hold an empty optional, so callers
// must test both layers.
Result<std::optional<pb::User>> GetUserByIdentity(const app::Ctx& ctx, std::string_view id, std::string_view outer_id,
                                                  std::string_view name) {
  pb::GetUserRequest req;
  if (!id.empty()) req.set_id(std::string(id));
  else if (!name.empty()) req.set_name(std::string(name));
  else if (!outer_id.empty()) req.set_outer_id(std::string(outer_id));
  else return Fail(errs::UserIdentityMissing);

  auto resp = ctx.svc.UserRpc->Call(ctx.rc, &pb::UserService::Stub::async::GetUser, req);
  if (!resp) return Fail(resp.error());
  if (!resp->has_user()) return std::optional<pb::User>();
  return std::optional<pb::User>(std::move(*resp->mutable_user()));
}

Result<std::map<std::string, pb::User>> BatchGetUsers(const app::Ctx& ctx, const std::vector<std::string>& ids) {
  pb::BatchGetUsersRequest req;
  req.mutable_ids()->Assign(ids.begin(), ids.end());
  auto resp = ctx.svc.UserRpc->Call(ctx.rc, &pb::UserService::Stub::async::BatchGetUsers, req);
  if (!resp) return Fail(resp.error());
  std::map<std::string, pb::User> users;
  for (auto& result : *resp->mutable_results()) {
    if (!result.has_user()) continue;  // an id that could not be read
    // The key is copied out before the user is moved from.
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
  std::string names;
  // Names follow the map's text order of ids, "10" before "9", not the order asked.
  for (const auto& [id, user] : *found) {
    if (!names.empty()) names += ',';
    names += user.name().empty() ? id : user.name();
  }
  return names;
}

}  // namespace ubff::users
