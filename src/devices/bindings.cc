/*
 * Lists, adds and removes the bindings between users and devices through the user service's gRPC
 * interface. Each operation first requires a user id or a username, and adding and removing then
 * require dev_sn; a request that fails these checks is logged and refused before any call. RPC
 * errors are passed on, except that listing turns an unknown user into an empty answer.
 */
#include "devices/bindings.h"

#include "app/responser.h"
#include "app/service_context.h"
#include "base/error_codes.h"
#include "qix/svc/user/common.pb.h"
#include "qix/svc/user/user_sn_rel.grpc.pb.h"
#include "shared/timestamps.h"

namespace ubff::devices {
namespace {

namespace pb = qix::svc::user;

// A refused request, logged as the operation's failure.
Error Refused(const app::Ctx& ctx, std::string_view op, const Error& err) {
  // Logging and returning the error in one helper lets each check stay a single return statement.
  // Paging and RPC errors do not go through here.
  ctx.log.Errorf("{} failed, error: {}", op, err.Verbose());
  return err;
}

}  // namespace

pb::UserSnRelation UserSnRelation2PbUserSnRelation(const UserSnRelation& r) {
  pb::UserSnRelation out;
  out.set_user_id(r.user_id);
  out.set_username(r.username);
  // The first mutable_device_id() creates the submessage and the next reuses it, so device_id is
  // present in the message even when both serial numbers are empty.
  out.mutable_device_id()->set_dev_sn(r.dev_sn);
  out.mutable_device_id()->set_sn(r.sn);
  out.set_device_name(r.device_name);
  out.set_device_type(r.device_type);
  out.set_kernel(r.kernel);
  out.set_cpu(r.cpu);
  out.set_memory(r.memory);
  out.set_os_name(r.os_name);
  out.set_os_version(r.os_version);
  out.mutable_extends()->insert(r.extends.begin(), r.extends.end());
  shared::SetSeconds(out, &pb::UserSnRelation::mutable_create_time, r.create_time);
  out.set_create_by(r.create_by);
  shared::SetSeconds(out, &pb::UserSnRelation::mutable_update_time, r.update_time);
  out.set_update_by(r.update_by);
  return out;
}

UserSnRelation PbUserSnRelation2UserSnRelation(const pb::UserSnRelation& r) {
  UserSnRelation out;
  out.user_id = r.user_id();
  out.username = r.username();
  // If the reply has no device_id, the getter yields a default message and both serial numbers
  // come out empty.
  out.dev_sn = r.device_id().dev_sn();
  out.sn = r.device_id().sn();
  out.device_name = r.device_name();
  out.device_type = r.device_type();
  out.kernel = r.kernel();
  out.cpu = r.cpu();
  out.memory = r.memory();
  out.os_name = r.os_name();
  out.os_version = r.os_version();
  out.extends.insert(r.extends().begin(), r.extends().end());
  out.create_time = r.create_time().seconds();
  out.create_by = r.create_by();
  out.update_time = r.update_time().seconds();
  out.update_by = r.update_by();
  return out;
}

Result<ListUserSnRelationsResponse> ListUserSnRelations(const app::Ctx& ctx, const ListUserSnRelationsRequest& req) {
  // Checked before paging, so a request with both faults is refused for the missing user.
  if (req.user_id.empty() && req.username.empty()) return Fail(Refused(ctx, "ListUserSnRelations", errs::UserIdOrNameMissing));
  auto paging = app::ToPagingConfig(req.paging);
  if (!paging) return Fail(paging.error());
  pb::ListUserSnRelationsRequest call;
  // Only one of the two is sent even when both are given. With user_id "7" and username "ann" this
  // call carries "ann" alone, whereas RemoveUserSnRelation would carry "7" for the same pair.
  if (!req.username.empty()) call.set_username(req.username);
  else call.set_user_id(req.user_id);
  *call.mutable_paging_config() = std::move(*paging);
  auto resp = ctx.svc.UserSnRelRpc->Call(ctx.call, &pb::UserSnRelationService::Stub::async::ListUserSnRelations, call);
  if (!resp) {
    // A user the relation service does not know has no devices bound.
    if (app::IsGrpcSubCode(resp.error(), pb::ErrUserNotFound)) return ListUserSnRelationsResponse{};
    return Fail(resp.error());
  }
  ListUserSnRelationsResponse out;
  out.total = resp->total();
  // The list is created only when there are rows, so an empty page leaves relations null, not an
  // empty array, while total keeps the service's figure.
  if (resp->user_sn_relations_size() > 0) {
    out.relations.emplace();
    out.relations->reserve(resp->user_sn_relations_size());
    for (const auto& r : resp->user_sn_relations()) out.relations->push_back(PbUserSnRelation2UserSnRelation(r));
  }
  return out;
}

Status AddUserSnRelation(const app::Ctx& ctx, const AddUserSnRelationRequest& req) {
  const UserSnRelation& r = req.relation;
  if (r.user_id.empty() && r.username.empty()) return Fail(Refused(ctx, "AddUserSnRelation", errs::UserIdOrNameMissing));
  // Only dev_sn is demanded; sn may be empty and is passed along as it is.
  if (r.dev_sn.empty()) return Fail(Refused(ctx, "AddUserSnRelation", errs::DevSnMissing));
  // The whole relation is sent, so both user_id and username go out when both are given, unlike in
  // listing and removal.
  pb::AddUserSnRelationRequest call;
  *call.mutable_user_sn_relation() = UserSnRelation2PbUserSnRelation(r);
  auto resp = ctx.svc.UserSnRelRpc->Call(ctx.call, &pb::UserSnRelationService::Stub::async::AddUserSnRelation, call);
  if (!resp) return Fail(resp.error());
  return {};
}

Status RemoveUserSnRelation(const app::Ctx& ctx, const RemoveUserSnRelationRequest& req) {
  if (req.user_id.empty() && req.username.empty()) return Fail(Refused(ctx, "RemoveUserSnRelation", errs::UserIdOrNameMissing));
  if (req.dev_sn.empty()) return Fail(Refused(ctx, "RemoveUserSnRelation", errs::DevSnMissing));
  pb::RemoveUserSnRelationRequest call;
  if (!req.user_id.empty()) call.set_user_id(req.user_id);
  else call.set_username(req.username);
  // sn stays unset, as the request has no such field.
  call.mutable_device_id()->set_dev_sn(req.dev_sn);
  auto resp = ctx.svc.UserSnRelRpc->Call(ctx.call, &pb::UserSnRelationService::Stub::async::RemoveUserSnRelation, call);
  if (!resp) return Fail(resp.error());
  return {};
}

}  // namespace ubff::devices
