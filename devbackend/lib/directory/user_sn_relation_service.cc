/*
 * Answers list, add and remove calls on the device bindings that the shared DirectoryState keeps
 * in `devices`, one list per numeric user id. The three calls follow one path: lock the state
 * (shared to list, exclusive to change), resolve the user through NamedUser, then work on that
 * user's list. The lock has to come first and last until the return, because NamedUser hands back
 * a pointer into the user table.
 */
#include "devbackend/lib/directory/user_sn_relation_service.h"

#include <algorithm>
#include <mutex>

#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/now.h"
#include "devbackend/lib/directory/paging.h"
#include "qix/svc/user/user_sn_rel.grpc.pb.h"

namespace ubff::devbackend {
namespace {

namespace pb = qix::svc::user;

// The user a request names by id (preferred) or by name.
Outcome<const UserRecord*> NamedUser(const DirectoryState& state, const std::string& id, const std::string& name) {
  if (id.empty() && name.empty()) return Refuse(faults::UserIdOrNameRequired());
  // A given id decides alone: if it matches no user, the name is not tried as a second chance.
  const UserRecord* user = id.empty() ? state.users.FindBy(IdentityKind::Name, name) : state.users.Find(id);
  if (user == nullptr) return Refuse(faults::UserNotFound());
  return user;
}

}  // namespace

grpc::Status UserSnRelationService::ListUserSnRelations(grpc::ServerContext* ctx,
                                                        const pb::ListUserSnRelationsRequest* req,
                                                        pb::ListUserSnRelationsResponse* resp) {
  std::shared_lock lock(state_.mutex);
  const auto user = NamedUser(state_, req->user_id(), req->username());
  if (!user) return ToStatus(*ctx, user.error());
  // ParseId is dereferenced unchecked here and below because the id comes from a stored record,
  // and UserTable::Insert and Replace throw on an id that does not parse.
  const auto it = state_.devices.find(*ParseId((*user)->user.id()));
  if (it == state_.devices.end()) return grpc::Status::OK;
  // The total is the size of the full list, not of the page returned.
  resp->set_total(static_cast<int64_t>(it->second.size()));
  for (const auto& relation : PageOf(it->second, req->paging_config())) *resp->add_user_sn_relations() = relation;
  return grpc::Status::OK;
}

grpc::Status UserSnRelationService::AddUserSnRelation(grpc::ServerContext* ctx, const pb::AddUserSnRelationRequest* req,
                                                      google::protobuf::Empty*) {
  pb::UserSnRelation relation = req->user_sn_relation();
  std::unique_lock lock(state_.mutex);
  const auto user = NamedUser(state_, relation.user_id(), relation.username());
  if (!user) return ToStatus(*ctx, user.error());
  if (relation.device_id().dev_sn().empty()) return ToStatus(*ctx, faults::DevSnRequired());
  // The stored id and name overwrite the request's, so a binding added by name alone still carries
  // the id, and a name that disagrees with the id is not kept.
  relation.set_user_id((*user)->user.id());
  relation.set_username((*user)->user.name());
  // operator[] creates the list at a user's first binding. It runs after the checks so that a
  // refused request leaves no empty list behind.
  auto& bindings = state_.devices[*ParseId(relation.user_id())];
  const auto bound = std::find_if(bindings.begin(), bindings.end(), [&](const pb::UserSnRelation& r) {
    return r.device_id().dev_sn() == relation.device_id().dev_sn();
  });
  const auto now = Now();
  *relation.mutable_update_time() = now;
  if (bound == bindings.end()) {
    *relation.mutable_create_time() = now;
    bindings.push_back(std::move(relation));
    return grpc::Status::OK;
  }
  *relation.mutable_create_time() = bound->create_time();
  // Binding a known serial number again keeps the first creation time and creator. Both must be
  // read from the old entry before the move below overwrites it.
  relation.set_create_by(bound->create_by());
  *bound = std::move(relation);
  return grpc::Status::OK;
}

grpc::Status UserSnRelationService::RemoveUserSnRelation(grpc::ServerContext* ctx,
                                                         const pb::RemoveUserSnRelationRequest* req,
                                                         google::protobuf::Empty*) {
  std::unique_lock lock(state_.mutex);
  const auto user = NamedUser(state_, req->user_id(), req->username());
  if (!user) return ToStatus(*ctx, user.error());
  const std::string& dev_sn = req->device_id().dev_sn();
  if (dev_sn.empty()) return ToStatus(*ctx, faults::DevSnRequired());
  const auto it = state_.devices.find(*ParseId((*user)->user.id()));
  if (it == state_.devices.end() ||
      std::erase_if(it->second, [&](const pb::UserSnRelation& r) { return r.device_id().dev_sn() == dev_sn; }) == 0) {
    return ToStatus(*ctx, faults::DeviceNotBound(dev_sn));
  }
  if (it->second.empty()) state_.devices.erase(it);
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
