// Device serial-number bindings: which managed devices are bound to which user. Device client
// software may reach these routes without a token, so every request names its user itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/common_types.h"
#include "app/ctx.h"
#include "base/result.h"
#include "http/record.h"
#include "qix/svc/user/user_sn_rel.pb.h"

namespace ubff::devices {

struct UserSnRelation {
  std::string user_id;
  std::string username;
  std::string dev_sn;
  std::string sn;
  std::string device_name;
  std::string device_type;
  std::string kernel;
  std::string cpu;
  std::string memory;
  std::string os_name;
  std::string os_version;
  std::map<std::string, std::string> extends;
  int64_t create_time = 0;
  std::string create_by;
  int64_t update_time = 0;
  std::string update_by;
};
constexpr auto Fields(const UserSnRelation*) {
  using R = UserSnRelation;
  return std::tuple{rec::Json("user_id", &R::user_id).Optional().OmitEmpty(),
                    rec::Json("username", &R::username).Optional(),
                    rec::Json("dev_sn", &R::dev_sn).Optional(),
                    rec::Json("sn", &R::sn).Optional(),
                    rec::Json("device_name", &R::device_name).Optional().OmitEmpty(),
                    rec::Json("device_type", &R::device_type).Optional().OmitEmpty(),
                    rec::Json("kernel", &R::kernel).Optional().OmitEmpty(),
                    rec::Json("cpu", &R::cpu).Optional().OmitEmpty(),
                    rec::Json("memory", &R::memory).Optional().OmitEmpty(),
                    rec::Json("os_name", &R::os_name).Optional().OmitEmpty(),
                    rec::Json("os_version", &R::os_version).Optional().OmitEmpty(),
                    rec::Json("extends", &R::extends).Optional().OmitEmpty(),
                    rec::Json("create_time", &R::create_time).Optional().OmitEmpty(),
                    rec::Json("create_by", &R::create_by).Optional().OmitEmpty(),
                    rec::Json("update_time", &R::update_time).Optional().OmitEmpty(),
                    rec::Json("update_by", &R::update_by).Optional().OmitEmpty()};
}

struct ListUserSnRelationsRequest {
  std::string user_id;
  std::string username;
  std::optional<app::Paging> paging;
};
constexpr auto Fields(const ListUserSnRelationsRequest*) {
  using R = ListUserSnRelationsRequest;
  return std::tuple{rec::Json("user_id", &R::user_id).Optional(), rec::Json("username", &R::username).Optional(),
                    rec::Json("paging", &R::paging).Optional()};
}

struct ListUserSnRelationsResponse {
  std::optional<std::vector<UserSnRelation>> relations;  // null when there are none
  int64_t total = 0;
};
constexpr auto Fields(const ListUserSnRelationsResponse*) {
  using R = ListUserSnRelationsResponse;
  return std::tuple{rec::Json("relations", &R::relations), rec::Json("total", &R::total)};
}

struct AddUserSnRelationRequest {
  UserSnRelation relation;  // null counts as an empty relation
};
constexpr auto Fields(const AddUserSnRelationRequest*) {
  return std::tuple{rec::Json("relation", &AddUserSnRelationRequest::relation).KeyRequired()};
}

struct RemoveUserSnRelationRequest {
  std::string user_id;
  std::string username;
  std::string dev_sn;
};
constexpr auto Fields(const RemoveUserSnRelationRequest*) {
  using R = RemoveUserSnRelationRequest;
  return std::tuple{rec::Json("user_id", &R::user_id).Optional(), rec::Json("username", &R::username).Optional(),
                    rec::Json("dev_sn", &R::dev_sn).Optional().OmitEmpty()};
}

// Field by field; dev_sn and sn travel in the service's device_id, a time of 0 as no timestamp.
qix::svc::user::UserSnRelation UserSnRelation2PbUserSnRelation(const UserSnRelation& r);
UserSnRelation PbUserSnRelation2UserSnRelation(const qix::svc::user::UserSnRelation& r);

// By user name when given, else by id. A user the relation service does not know has no devices.
Result<ListUserSnRelationsResponse> ListUserSnRelations(const app::Ctx& ctx, const ListUserSnRelationsRequest& req);
// UserIdOrNameMissing, then DevSnMissing, before any call.
Status AddUserSnRelation(const app::Ctx& ctx, const AddUserSnRelationRequest& req);
// By user id when given, else by name (the opposite of listing); the device by dev_sn alone.
Status RemoveUserSnRelation(const app::Ctx& ctx, const RemoveUserSnRelationRequest& req);

}  // namespace ubff::devices
