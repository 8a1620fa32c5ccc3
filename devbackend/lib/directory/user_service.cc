// UserService, accounts: create, upsert, read, update, disable or activate, delete and list.
#include "devbackend/lib/directory/user_service.h"

#include <google/protobuf/util/field_mask_util.h>

#include <mutex>
#include <set>

#include "base/log.h"
#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/now.h"
#include "devbackend/lib/directory/paging.h"
#include "devbackend/lib/directory/user_query.h"
#include "devbackend/lib/directory/user_rules.h"
#include "qix/svc/user/user.grpc.pb.h"

namespace ubff::devbackend {
namespace {

namespace pb = qix::svc::user;
using google::protobuf::util::FieldMaskUtil;

// The fields UpdateUser may change.
const std::set<std::string, std::less<>> kUpdatableFields = {
    "name", "email",   "phone",   "display_name", "nick_name", "gender",        "country", "province",
    "city", "address", "id_card", "trade",        "birthday",  "employ_status", "status",  "avatar"};

// A user as stored from one given for creation: the id is assigned, the password left out, the
// times the directory keeps are set (no password change yet).
UserRecord NewRecord(const pb::User& given, std::string password_hash, uint64_t id) {
  // The whole given user is copied, then the fields that the directory itself controls are
  // overwritten or cleared.
  UserRecord record;
  record.user = given;
  // Replaces whatever id the caller sent, so callers cannot choose one.
  record.user.set_id(std::to_string(id));
  // The stored user is copied into responses as it is, so the plain password must not stay in it;
  // only the hash is kept, beside the message.
  record.user.clear_password();
  record.user.clear_pwd_update_time();
  record.user.clear_update_by();
  record.user.clear_delete_time();
  record.user.clear_delete_by();
  *record.user.mutable_create_time() = Now();
  *record.user.mutable_update_time() = record.user.create_time();
  record.password_hash = std::move(password_hash);
  return record;
}

// An open protobuf enum field can hold a number that has no name, so the values are checked before
// they are stored. Creation checks the user as given; UpdateUser checks the result after the mask
// is applied.
std::optional<Fault> CheckEnums(const pb::User& user) {
  if (!pb::Gender_IsValid(user.gender())) return faults::WrongParams("unknown gender", "未知的性别");
  if (!pb::Status_IsValid(user.status())) return faults::WrongParams("unknown status", "未知的状态");
  if (!pb::EmployStatus_IsValid(user.employ_status())) {
    return faults::WrongParams("unknown employ status", "未知的在职状态");
  }
  return std::nullopt;
}

// The password policy for a user given with a password (an empty one means none: no login).
std::optional<Fault> CheckNewPassword(const pb::User& user) {
  return user.password().empty() ? std::nullopt : CheckPasswordPolicy(user.password());
}

// One entry per user in the same order, empty passwords included, so that hashes[i] belongs to
// users[i] in the batch calls.
std::vector<std::string> Passwords(const google::protobuf::RepeatedPtrField<pb::User>& users) {
  std::vector<std::string> out;
  for (const auto& u : users) out.push_back(u.password());
  return out;
}

// Removes a deleted user from everything that names it.
void Forget(DirectoryState& state, uint64_t user) {
  // Called by DeleteUsers under the exclusive lock, so no reader sees a membership, group or
  // device entry that points to a removed user.
  state.memberships.RemoveUser(user);
  state.groups.RemoveMember(user);
  state.devices.erase(user);
}

}  // namespace

// Checks that need no stored data and the costly hashing run before the lock, so other calls are
// not held up by them. The uniqueness check and the insert share one exclusive lock; otherwise two
// calls could both find a name free and both store it.
grpc::Status UserService::CreateUser(grpc::ServerContext* ctx, const pb::CreateUserRequest* req,
                                     pb::CreateUserResponse* resp) {
  if (auto fault = CheckNewPassword(req->user())) return ToStatus(*ctx, *fault);
  if (auto fault = CheckEnums(req->user())) return ToStatus(*ctx, *fault);
  // No password is stored as an empty hash.
  std::string hash = req->user().password().empty() ? std::string() : state_.hasher.Hash(req->user().password());
  std::unique_lock lock(state_.mutex);
  if (auto fault = IdentityClaims(state_.users).Claim(req->user())) return ToStatus(*ctx, *fault);
  *resp->mutable_user() = state_.users.Insert(NewRecord(req->user(), std::move(hash), state_.ids.Next())).user;
  // Only the id and name are logged. The request still holds the plain password and must stay out
  // of the log.
  logging::Info("created user", {{"id", resp->user().id()}, {"name", resp->user().name()}});
  return grpc::Status::OK;
}

// Without `partial_create` the batch is all or nothing: the first refused user fails the call.
grpc::Status UserService::BatchCreateUsers(grpc::ServerContext* ctx, const pb::BatchCreateUsersRequest* req,
                                           pb::BatchCreateUsersResponse* resp) {
  const auto& users = req->users();
  // One slot per user, filled by whichever check refuses it first; a slot still empty after both
  // rounds means the user is to be stored.
  std::vector<std::optional<Fault>> refused(users.size());
  for (int i = 0; i < users.size(); ++i) {
    refused[i] = CheckNewPassword(users[i]);
    if (!refused[i]) refused[i] = CheckEnums(users[i]);
  }
  // Refused users are hashed along with the rest, which keeps the positions of both lists the
  // same.
  std::vector<std::string> hashes = state_.hasher.HashAll(Passwords(users));

  std::unique_lock lock(state_.mutex);
  IdentityClaims claims(state_.users);
  for (int i = 0; i < users.size(); ++i) {
    // A user already refused for its password or enums claims nothing, so a later user in the
    // batch may take its name.
    if (!refused[i]) refused[i] = claims.Claim(users[i]);
    // Returns before the first insert, so nothing is stored. The fault reported is that of the
    // earliest refused user in the list.
    if (refused[i] && !req->partial_create()) return ToStatus(*ctx, *refused[i]);
  }
  int created = 0;
  for (int i = 0; i < users.size(); ++i) {
    // Added before the outcome is looked at, so result i answers user i. With a valid A, a B of
    // unknown gender and a C that repeats A's name, a partial call gives user, error, error and
    // created = 1.
    auto* result = resp->add_results();
    if (refused[i]) {
      *result->mutable_error() = ToBatchError(*ctx, *refused[i]);
      continue;
    }
    *result->mutable_user() = state_.users.Insert(NewRecord(users[i], std::move(hashes[i]), state_.ids.Next())).user;
    ++created;
  }
  logging::Info("batch created users", {{"created", std::to_string(created)}});
  return grpc::Status::OK;
}

// Users are matched by name. An existing user takes the fields the given one sets (outer ids,
// when given, replace the stored ones; a password is a change of password). All or nothing.
grpc::Status UserService::BatchUpsertUsers(grpc::ServerContext* ctx, const pb::BatchUpsertUsersRequest* req,
                                           pb::BatchUpsertUsersResponse* resp) {
  const auto& users = req->users();
  // The first bad password or enum ends the call before any hashing or locking.
  for (const auto& u : users) {
    if (auto fault = CheckNewPassword(u)) return ToStatus(*ctx, *fault);
    if (auto fault = CheckEnums(u)) return ToStatus(*ctx, *fault);
  }
  std::vector<std::string> hashes = state_.hasher.HashAll(Passwords(users));

  std::unique_lock lock(state_.mutex);
  IdentityClaims claims(state_.users);
  // A null entry stands for a user to create. The pointers are used in the second loop after other
  // users may have been inserted, so this relies on records keeping their address in the table.
  std::vector<UserRecord*> existing(users.size());
  for (int i = 0; i < users.size(); ++i) {
    const UserRecord* found = state_.users.FindBy(IdentityKind::Name, users[i].name());
    // FindBy gives a const record, so the same one is fetched again by id in a form that can be
    // changed.
    existing[i] = found == nullptr ? nullptr : state_.users.Find(found->user.id());
    // The id of the matched user lets it keep its own name, e-mail and phone. A name given twice
    // in the batch is refused, so no record is updated twice below.
    if (auto fault = claims.Claim(users[i], found == nullptr ? "" : found->user.id())) return ToStatus(*ctx, *fault);
  }
  for (int i = 0; i < users.size(); ++i) {
    if (existing[i] == nullptr) {
      *resp->add_create_users() =
          state_.users.Insert(NewRecord(users[i], std::move(hashes[i]), state_.ids.Next())).user;
      continue;
    }
    UserRecord& record = *existing[i];
    pb::User incoming = users[i];
    // MergeFrom copies each field that is set, so the ones the caller may not decide are cleared
    // first. Without this a sent id or creation time would overwrite the stored one. The caller's
    // `update_by` is kept.
    incoming.clear_id();
    incoming.clear_password();
    incoming.clear_pwd_update_time();
    incoming.clear_create_time();
    incoming.clear_create_by();
    incoming.clear_update_time();
    incoming.clear_delete_time();
    incoming.clear_delete_by();
    pb::User merged = record.user;
    // MergeFrom appends repeated fields. Stored outer ids [a, b] and a given [c] would become [a,
    // b, c]; clearing first makes it [c]. When none are given, the stored ones stay.
    if (incoming.ext().outer_ids_size() > 0) merged.mutable_ext()->clear_outer_ids();
    merged.MergeFrom(incoming);
    *merged.mutable_update_time() = Now();
    // An empty hash is taken to mean that no password was given, and the old one stays valid.
    // Otherwise the password time is set to the same instant as the update time.
    if (!hashes[i].empty()) {
      record.password_hash = std::move(hashes[i]);
      *merged.mutable_pwd_update_time() = merged.update_time();
    }
    // The hash lives outside the user message and is set on the record directly; the message,
    // whose name, e-mail or phone may differ now, goes in through the table.
    state_.users.Replace(record, std::move(merged));
    *resp->add_update_users() = record.user;
  }
  logging::Info("upserted users", {{"created", std::to_string(resp->create_users_size())},
                                   {"updated", std::to_string(resp->update_users_size())}});
  return grpc::Status::OK;
}

grpc::Status UserService::GetUser(grpc::ServerContext* ctx, const pb::GetUserRequest* req, pb::GetUserResponse* resp) {
  // The view points into the request, which outlives the call, so nothing is copied.
  std::pair<IdentityKind, std::string_view> identity;
  switch (req->identity_case()) {
    case pb::GetUserRequest::kId:
      identity = {IdentityKind::Id, req->id()};
      break;
    case pb::GetUserRequest::kName:
      identity = {IdentityKind::Name, req->name()};
      break;
    case pb::GetUserRequest::kEmail:
      identity = {IdentityKind::Email, req->email()};
      break;
    case pb::GetUserRequest::kPhone:
      identity = {IdentityKind::Phone, req->phone()};
      break;
    case pb::GetUserRequest::kOuterId:
      identity = {IdentityKind::OuterId, req->outer_id()};
      break;
    case pb::GetUserRequest::kUnknown:
      identity = {IdentityKind::Unknown, req->unknown()};
      break;
    // Refused before the lock is taken, as there is nothing to look up.
    case pb::GetUserRequest::IDENTITY_NOT_SET:
      return ToStatus(*ctx, faults::UserIdentityRequired());
  }
  std::shared_lock lock(state_.mutex);
  const UserRecord* record = state_.users.FindBy(identity.first, identity.second);
  if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
  *resp->mutable_user() = record->user;
  return grpc::Status::OK;
}

// Gives one result per id in request order, repeats included. An unknown id becomes an error entry
// and the call itself still returns OK.
grpc::Status UserService::BatchGetUsers(grpc::ServerContext* ctx, const pb::BatchGetUsersRequest* req,
                                        pb::BatchGetUsersResponse* resp) {
  std::shared_lock lock(state_.mutex);
  for (const auto& id : req->ids()) {
    auto* result = resp->add_results();
    if (const UserRecord* record = state_.users.Find(id)) {
      *result->mutable_user() = record->user;
    } else {
      *result->mutable_error() = ToBatchError(*ctx, faults::UserNotFound());
      // Must follow the assignment above, which replaces the whole error. The detail names the id
      // that the general fault does not carry.
      result->mutable_error()->set_detail("user " + id + " not found");
    }
  }
  return grpc::Status::OK;
}

grpc::Status UserService::UpdateUser(grpc::ServerContext* ctx, const pb::UpdateUserRequest* req,
                                     pb::UpdateUserResponse* resp) {
  if (req->id().empty()) return ToStatus(*ctx, faults::UserIdRequired());
  // Paths are compared as whole strings, so anything not listed, such as `password`, `id` or a
  // nested path, refuses the call before a field is changed.
  for (const auto& path : req->field_mask().paths()) {
    if (!kUpdatableFields.contains(path)) return ToStatus(*ctx, faults::FieldCannotBeUpdated(path));
  }
  std::unique_lock lock(state_.mutex);
  UserRecord* record = state_.users.Find(req->id());
  if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
  // The work is done on a copy, so a refusal further down leaves the stored user as it was.
  pb::User updated = record->user;
  FieldMaskUtil::MergeOptions replace;
  // With both options a masked message or list replaces the stored one instead of being merged
  // into it or appended.
  replace.set_replace_message_fields(true);
  replace.set_replace_repeated_fields(true);
  // The mask decides, not whether a value is set: a mask of `phone` with no phone given empties
  // the stored phone. In the same way `name` without a value yields an empty name, which Claim
  // then refuses. An empty mask copies nothing, though the update time still moves.
  FieldMaskUtil::MergeMessageTo(req->update_user(), req->field_mask(), replace, &updated);
  if (auto fault = CheckEnums(updated)) return ToStatus(*ctx, *fault);
  if (auto fault = IdentityClaims(state_.users).Claim(updated, updated.id())) return ToStatus(*ctx, *fault);
  *updated.mutable_update_time() = Now();
  updated.set_update_by(req->update_by());
  state_.users.Replace(*record, std::move(updated));
  *resp->mutable_user() = record->user;
  *resp->mutable_updated_fields() = req->field_mask().paths();
  return grpc::Status::OK;
}

// All the users change, or none (an unknown id fails the call).
grpc::Status UserService::DisableOrActiveUsers(grpc::ServerContext* ctx, const pb::DisableOrActiveUsersRequest* req,
                                               google::protobuf::Empty*) {
  pb::Status status;
  // Both the chosen case and its value count: `disable` = false does not mean activate but is
  // refused, as is a request with neither set.
  if (req->status_case() == pb::DisableOrActiveUsersRequest::kActive && req->active()) {
    status = pb::Active;
  } else if (req->status_case() == pb::DisableOrActiveUsersRequest::kDisable && req->disable()) {
    status = pb::Disabled;
  } else {
    return ToStatus(*ctx,
                    faults::WrongParams("one of active and disable must be true", "active和disable须有一个为true"));
  }
  std::unique_lock lock(state_.mutex);
  // All ids are looked up before the first change, so an unknown one leaves every status alone. An
  // id given twice is just written twice with the same values.
  std::vector<UserRecord*> records;
  for (const auto& id : req->ids()) {
    UserRecord* record = state_.users.Find(id);
    if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
    records.push_back(record);
  }
  // Taken once, so all users of the call carry the same update time.
  const auto now = Now();
  for (UserRecord* record : records) {
    // Written straight to the record, without Replace: none of the fields set here is an identity
    // that users are looked up by.
    record->user.set_status(status);
    record->user.set_update_by(req->update_by());
    *record->user.mutable_update_time() = now;
  }
  return grpc::Status::OK;
}

// Deleted users are gone at once, with their memberships, settings and device bindings (there is
// no recycle bin, so `immediately` changes nothing). Unknown ids are skipped.
grpc::Status UserService::DeleteUsers(grpc::ServerContext*, const pb::DeleteUsersRequest* req,
                                      pb::DeleteUsersResponse* resp) {
  std::unique_lock lock(state_.mutex);
  const auto now = Now();
  for (const auto& id : req->ids()) {
    auto removed = state_.users.Remove(id);
    // Also covers an id listed twice: the second time the user is already gone, so it appears once
    // in the response.
    if (!removed) continue;
    Forget(state_, *ParseId(id));
    // The reference is to the copy in the response. The record has left the table, so the Deleted
    // status and the deletion fields below exist only in what the caller gets back.
    pb::User& user = *resp->add_users() = std::move(removed->user);
    user.set_status(pb::Deleted);
    *user.mutable_delete_time() = now;
    user.set_delete_by(req->delete_by());
    logging::Info("deleted user", {{"id", user.id()}, {"name", user.name()}});
  }
  return grpc::Status::OK;
}

grpc::Status UserService::GetUsersByCondition(grpc::ServerContext*, const pb::GetUsersByConditionRequest* req,
                                              pb::GetUsersByConditionResponse* resp) {
  std::shared_lock lock(state_.mutex);
  // Points into the table instead of copying each match. The pointers hold because the shared lock
  // is kept until the response is filled.
  std::vector<const UserRecord*> matches;
  state_.users.ForEach([&](const UserRecord& record) {
    if (PassesFilter(record.user, req->filter(), req->and_or())) matches.push_back(&record);
  });
  SortUsers(matches, req->orders());
  // Counts all matches before paging; only the users of the requested page are copied below.
  resp->set_total(static_cast<int64_t>(matches.size()));
  for (const UserRecord* record : PageOf(matches, req->paging_config())) *resp->add_users() = record->user;
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
