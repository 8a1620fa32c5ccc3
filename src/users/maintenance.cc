/*
 * Carries out changes to existing users through the user service and answers whether a login name
 * may be changed. A changing request has its users looked up where needed, then the caller's right
 * is checked, a protobuf request is built and sent, and a returned user is converted and enriched
 * with login information. The permission check must come before the writing call, since nothing
 * after it can refuse. Bulk changes narrow the requested ids through PermittedIds. Nothing is kept
 * between requests; audit facts travel in the returned Outcome.
 */
#include "users/maintenance.h"

#include <google/protobuf/timestamp.pb.h>

#include <algorithm>
#include <memory>

#include "app/field_mask.h"
#include "app/service_context.h"
#include "base/error_codes.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "shared/operator_id.h"
#include "shared/user_checks.h"
#include "shared/user_convert.h"
#include "shared/user_create.h"
#include "shared/user_enrichment.h"
#include "shared/user_lookup.h"

namespace ubff::users {
namespace {

namespace pb = qix::svc::user;

// Who a change is recorded for: an application by its key, anyone else by the operator id;
// recorded only when it is a decimal id.
std::string Operator(std::string_view req_from, std::string_view oper_id, std::string_view app_key) {
  // An application with an empty key falls through to the operator id. One whose key is not a
  // decimal id does not: it is recorded as empty, even when an operator id was sent.
  if (req_from == kAppCaller && !app_key.empty()) return shared::OperatorIdOrEmpty(app_key);
  return shared::OperatorIdOrEmpty(oper_id);
}

// For an application: the ids of `ids` it may change (those that exist, each once, in request
// order), or UserNoPermission when one of them is not its own. Other callers change what
// they ask for, unread.
Result<std::vector<std::string>> PermittedIds(const app::Ctx& ctx, std::string_view op, const std::vector<std::string>& ids,
                                              std::string_view req_from, std::string_view app_key,
                                              const std::map<std::string, pb::User>& found) {
  if (req_from != kAppCaller) return ids;
  std::vector<std::string> permitted;
  for (const auto& id : ids) {
    auto it = found.find(id);
    // Ids that were not found are dropped before the permission check, so they cannot cause a
    // denial. With users 7 and 9 found, a request for 7, 8, 7, 9 gives 7, 9.
    if (it == found.end() || std::find(permitted.begin(), permitted.end(), id) != permitted.end()) continue;
    // The status in this condition hides the outer list of the same name until the if ends. One
    // denial discards the ids gathered so far, so a bulk change is refused as a whole.
    if (auto permitted = CheckModifyPermission(ctx, op, it->second, req_from, app_key); !permitted)
      return Fail(permitted.error());
    permitted.push_back(id);
  }
  return permitted;
}

Status DisableOrActiveIds(const app::Ctx& ctx, const std::vector<std::string>& ids, bool disable, std::string_view oper_id) {
  pb::DisableOrActiveUsersRequest call;
  call.mutable_ids()->Assign(ids.begin(), ids.end());
  if (disable) call.set_disable(true);
  else call.set_active(true);
  call.set_update_by(shared::OperatorIdOrEmpty(oper_id));
  auto r = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::DisableOrActiveUsers, call);
  if (!r) return Fail(r.error());
  return {};
}

// An application's users are read first and it may change only its own; the names read go to
// the audit facts. Other callers change what they ask for, unread.
app::Outcome<void> DisableOrActive(const app::Ctx& ctx, std::string_view op, const std::vector<std::string>& requested,
                                   bool disable, std::string_view oper_id, std::string_view req_from,
                                   std::string_view app_key) {
  if (req_from != kAppCaller) return {DisableOrActiveIds(ctx, requested, disable, oper_id)};
  auto found = BatchGetUsers(ctx, requested);
  if (!found) return {Fail(found.error())};
  app::Outcome<void> out;
  // Filled before the permission check, so that a denied or failed change still returns the names.
  out.audit.user_names = JoinedNames(*found);
  auto ids = PermittedIds(ctx, op, requested, req_from, app_key, *found);
  if (!ids) out.result = Fail(ids.error());
  // An application's request for users that do not exist changes nothing.
  else if (!ids->empty() || requested.empty()) out.result = DisableOrActiveIds(ctx, *ids, disable, oper_id);
  return out;
}

// Whether the user may still choose a login name: one a person chose may not be changed, a
// generated one (marked by the user setting) or a malformed one may.
Result<bool> AllowChangeName(const app::Ctx& ctx, const pb::User& user) {
  // A malformed name is settled here without reading the settings, so a failure of that read
  // matters only for well-formed names.
  if (!IsWellFormedLoginName(user.name())) return true;
  auto settings = ReadUserSettings(ctx, user.id());
  if (!settings) return Fail(settings.error());
  auto it = settings->find(std::string(kRandomUsernameSetting));
  // A missing setting counts as a name the person chose. Only the exact text "true" marks a
  // generated one, so "1" or "True" refuses the change.
  return it != settings->end() && it->second == "true";
}

}  // namespace

// One pass over the name rejects foreign characters and tracks whether a non-digit was seen. "a1"
// and "12_" pass; "_a", "a-b" and "123" do not.
bool IsWellFormedLoginName(std::string_view name) {
  // The empty test must come first, because front() on an empty view is undefined.
  if (name.empty() || name.front() == '_') return false;
  bool digits_only = true;
  for (char c : name) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!digit && !letter && c != '_') return false;
    digits_only = digits_only && digit;
  }
  return !digits_only;
}

app::Outcome<DeleteUserResponse> DeleteUser(const app::Ctx& ctx, const DeleteUserRequest& req) {
  auto user = FindUser(ctx, "DeleteUser failed, GetUserById", req.id, "", "");
  if (!user) return {Fail(user.error())};
  if (auto permitted = CheckModifyPermission(ctx, "DeleteUser", *user, req.req_from, req.app_key); !permitted)
    return {Fail(permitted.error())};
  pb::DeleteUsersRequest call;
  call.add_ids(req.id);
  call.set_immediately(req.immediately);
  call.set_delete_by(Operator(req.req_from, req.oper_id, req.app_key));
  auto deleted = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::DeleteUsers, call);
  if (!deleted) return {Fail(deleted.error())};
  DeleteUserResponse resp;
  // The reply may hold no users, and users(0) needs at least one; the request then succeeds
  // without a user in the response.
  if (deleted->users_size() > 0) {
    resp.user = PbUser2User(&deleted->users(0));
    EnrichLoginInfo(ctx, *resp.user);
  }
  return {std::move(resp)};
}

app::Outcome<BatchDeleteUsersResponse> BatchDeleteUsers(const app::Ctx& ctx, const BatchDeleteUsersRequest& req) {
  // Starts as a success with no users, so early returns need only replace the result and keep the
  // audit facts already gathered.
  app::Outcome<BatchDeleteUsersResponse> out{BatchDeleteUsersResponse{}};
  // Unlike in DisableOrActive, the users are read whoever calls, so a failed read stops the
  // deletion for other callers as well.
  auto found = BatchGetUsers(ctx, req.ids);
  if (!found) {
    out.result = Fail(found.error());
    return out;
  }
  // The audit text names the users as they were before the deletion.
  out.audit.user_names = JoinedNames(*found);
  auto ids = PermittedIds(ctx, "DeleteUser", req.ids, req.req_from, req.app_key, *found);
  if (!ids) {
    out.result = Fail(ids.error());
    return out;
  }
  if (ids->empty() && !req.ids.empty()) return out;  // an application's request for users that do not exist
  pb::DeleteUsersRequest call;
  call.mutable_ids()->Assign(ids->begin(), ids->end());
  call.set_immediately(req.immediately);
  call.set_delete_by(Operator(req.req_from, req.oper_id, req.app_key));
  auto deleted = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::DeleteUsers, call);
  if (!deleted) {
    out.result = Fail(deleted.error());
    return out;
  }
  BatchDeleteUsersResponse resp;
  for (const auto& u : deleted->users()) resp.users.push_back(*PbUser2User(&u));
  EnrichLoginInfos(ctx, resp.users);
  out.result = std::move(resp);
  return out;
}

app::Outcome<void> DisableUsers(const app::Ctx& ctx, const DisableUsersRequest& req) {
  return DisableOrActive(ctx, "DisableUsers", req.ids, true, req.oper_id, req.req_from, req.app_key);
}

app::Outcome<void> ActiveUsers(const app::Ctx& ctx, const ActiveUsersRequest& req) {
  return DisableOrActive(ctx, "ActiveUsers", req.ids, false, req.oper_id, req.req_from, req.app_key);
}

app::Outcome<void> UpdateUserEmployStatus(const app::Ctx& ctx, const UpdateUserEmployStatusRequest& req) {
  // The user is read only for an application, so for other callers this holds an empty optional,
  // which NamedIfRead must accept.
  auto permitted = CheckModifyPermission(ctx, "UpdateUserEmployStatus", req.id, req.req_from, req.app_key);
  if (!permitted) return {Fail(permitted.error())};
  app::Outcome<void> out{{}, {}, NamedIfRead(*permitted)};
  pb::UpdateUserRequest call;
  call.set_id(req.id);
  call.mutable_update_user()->set_employ_status(static_cast<pb::EmployStatus>(req.employ_status));
  call.mutable_field_mask()->add_paths("employ_status");
  // Any other value leaves the account status out of the mask and so untouched: coming back to
  // work does not enable the account again.
  if (req.employ_status == pb::OutEmploy) {
    // Who left is locked out at once.
    call.mutable_update_user()->set_status(pb::Disabled);
    call.mutable_field_mask()->add_paths("status");
  }
  call.set_update_by(shared::OperatorIdOrEmpty(req.oper_id));
  auto r = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::UpdateUser, call);
  if (!r) out.result = Fail(r.error());
  return out;
}

Result<CheckAllowChangeNameResponse> CheckAllowChangeName(const app::Ctx& ctx, const CheckAllowChangeNameRequest& req) {
  ctx.log.Debugf("in CheckAllowChangeName, req: {{id: {}, outer_id: {}, name: {}}}", req.id, req.outer_id, req.name);
  auto user = FindUser(ctx, "CheckAllowChangeName failed, GetUserByIdentity", req.id, req.outer_id, req.name);
  if (!user) return Fail(user.error());
  auto allow = AllowChangeName(ctx, *user);
  if (!allow) return Fail(allow.error());
  return CheckAllowChangeNameResponse{*allow};
}

Result<UpdateUserResponse> UpdateUserBaseInfo(const app::Ctx& ctx, const UpdateUserBaseInfoRequest& req) {
  auto user = FindUser(ctx, "UpdateUserBaseInfo failed, GetUserByIdentity", req.id, req.outer_id, req.name);
  if (!user) return Fail(user.error());
  if (auto permitted = CheckModifyPermission(ctx, "UpdateUserBaseInfo", *user, req.req_from, req.app_key); !permitted)
    return Fail(permitted.error());
  const auto& new_name = req.updates.name;
  // Sending the current name back is no change, so a client may resubmit a whole profile even when
  // the name is fixed. An empty name skips the check because it is left out of the update below.
  if (new_name && !new_name->empty() && *new_name != user->name()) {
    auto allow = AllowChangeName(ctx, *user);
    if (!allow) return Fail(allow.error());
    if (!*allow) {
      ctx.log.Errorf("UpdateUserBaseInfo failed, {}", errs::UserNameNotChangeable.Verbose());
      return Fail(errs::UserNameNotChangeable);
    }
  }

  app::FieldUpdates updates = app::FieldsAndValues(req.updates);
  for (auto& [name, value] : updates) {
    // The request carries seconds but the update takes a Timestamp message, so the value is
    // swapped before the fields are copied: 86400 becomes a Timestamp for 1970-01-02 00:00 UTC.
    if (name != "birthday" || !value) continue;
    auto birthday = std::make_shared<google::protobuf::Timestamp>();
    birthday->set_seconds(std::get<int64_t>(*value));
    value = app::FieldValue(std::shared_ptr<const google::protobuf::Message>(std::move(birthday)));
  }
  pb::UpdateUserRequest call;
  // Login name, e-mail and phone identify a user: an empty one is no change.
  const auto paths = app::UpdateFields2FieldMask(updates, *call.mutable_update_user(), {"name", "email", "phone"});
  // Refers to the message inside the call, which has just been filled, so the checks below see
  // exactly what would be sent.
  const pb::User& changed = call.update_user();
  if (!changed.email().empty() && !IsValidEmail(changed.email())) {
    ctx.log.Errorf("UpdateUserBaseInfo failed, {}", errs::EmailInvalid.Verbose());
    return Fail(errs::EmailInvalid);
  }
  if (!changed.phone().empty() && !IsValidPhone(changed.phone())) {
    ctx.log.Errorf("UpdateUserBaseInfo failed, {}", errs::PhoneInvalid.Verbose());
    return Fail(errs::PhoneInvalid);
  }
  // The id comes from the record found, because the request may have named the user by outer_id or
  // name alone.
  call.set_id(user->id());
  call.mutable_field_mask()->mutable_paths()->Assign(paths.begin(), paths.end());
  call.set_update_by(Operator(req.req_from, req.oper_id, req.app_key));
  auto updated = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::UpdateUser, call);
  if (!updated) return Fail(updated.error());
  UpdateUserResponse resp;
  resp.user = PbUser2User(updated->has_user() ? &updated->user() : nullptr);
  if (resp.user) EnrichLoginInfo(ctx, *resp.user);
  return resp;
}

}  // namespace ubff::users
