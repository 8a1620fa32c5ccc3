// Read-only user queries: one user by one identity value, many by id, a filtered page, and a
// filtered page of the users without access to an application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/common_types.h"
#include "app/ctx.h"
#include "base/result.h"
#include "http/record.h"
#include "shared/user_types.h"

namespace ubff::users {

struct GetUserByIdRequest {
  std::string id;
};
constexpr auto Fields(const GetUserByIdRequest*) { return std::tuple{rec::Json("id", &GetUserByIdRequest::id)}; }

struct GetUserByNameRequest {
  std::string name;
};
constexpr auto Fields(const GetUserByNameRequest*) { return std::tuple{rec::Json("name", &GetUserByNameRequest::name)}; }

struct GetUserByEmailRequest {
  std::string email;
};
constexpr auto Fields(const GetUserByEmailRequest*) { return std::tuple{rec::Json("email", &GetUserByEmailRequest::email)}; }

struct GetUserByPhoneRequest {
  std::string phone;
};
constexpr auto Fields(const GetUserByPhoneRequest*) { return std::tuple{rec::Json("phone", &GetUserByPhoneRequest::phone)}; }

// An identity value whose kind the user service determines.
struct GetUserByUnknownIdentityRequest {
  std::string unknown;
};
constexpr auto Fields(const GetUserByUnknownIdentityRequest*) {
  return std::tuple{rec::Json("unknown", &GetUserByUnknownIdentityRequest::unknown)};
}

struct GetUserResponse {
  std::optional<User> user;
};
constexpr auto Fields(const GetUserResponse*) { return std::tuple{rec::Json("user", &GetUserResponse::user).OmitEmpty()}; }

struct BatchGetUsersRequest {
  std::vector<std::string> ids;
};
constexpr auto Fields(const BatchGetUsersRequest*) { return std::tuple{rec::Json("ids", &BatchGetUsersRequest::ids)}; }

struct BatchGetUsersResponse {
  std::vector<BatchResult> results;  // in the user service's order
};
constexpr auto Fields(const BatchGetUsersResponse*) {
  return std::tuple{rec::Json("results", &BatchGetUsersResponse::results).OmitEmpty()};
}

struct GetUsersByConditionRequest {
  std::optional<UserQueryFilter> filter;
  std::optional<app::Paging> paging;
};
constexpr auto Fields(const GetUsersByConditionRequest*) {
  return std::tuple{rec::Json("filter", &GetUsersByConditionRequest::filter).Optional(),
                    rec::Json("paging", &GetUsersByConditionRequest::paging).Optional()};
}

struct GetUsersByConditionResponse {
  std::vector<User> users;
  int64_t total = 0;  // matches over all pages
};
constexpr auto Fields(const GetUsersByConditionResponse*) {
  return std::tuple{rec::Json("users", &GetUsersByConditionResponse::users).OmitEmpty(),
                    rec::Json("total", &GetUsersByConditionResponse::total)};
}

struct GetUsersWithoutApplicationAuthRequest {
  std::string app_id;
  std::optional<UserQueryFilter> filter;  // its create_by is not applied
  std::optional<app::Paging> paging;
};
constexpr auto Fields(const GetUsersWithoutApplicationAuthRequest*) {
  using R = GetUsersWithoutApplicationAuthRequest;
  return std::tuple{rec::Json("app_id", &R::app_id), rec::Json("filter", &R::filter).Optional(),
                    rec::Json("paging", &R::paging).Optional()};
}

struct GetUsersWithoutApplicationAuthResponse {
  std::optional<std::vector<SimpleUser>> users;  // written as null when there are none
  int64_t total = 0;
};
constexpr auto Fields(const GetUsersWithoutApplicationAuthResponse*) {
  return std::tuple{rec::Json("users", &GetUsersWithoutApplicationAuthResponse::users),
                    rec::Json("total", &GetUsersWithoutApplicationAuthResponse::total)};
}

// Each asks the user service by exactly that identity, the value as received (an empty one too).
Result<GetUserResponse> GetUserById(const app::Ctx& ctx, const GetUserByIdRequest& req);
Result<GetUserResponse> GetUserByName(const app::Ctx& ctx, const GetUserByNameRequest& req);
Result<GetUserResponse> GetUserByEmail(const app::Ctx& ctx, const GetUserByEmailRequest& req);
Result<GetUserResponse> GetUserByPhone(const app::Ctx& ctx, const GetUserByPhoneRequest& req);
Result<GetUserResponse> GetUserByUnknownIdentity(const app::Ctx& ctx, const GetUserByUnknownIdentityRequest& req);

Result<BatchGetUsersResponse> BatchGetUsers(const app::Ctx& ctx, const BatchGetUsersRequest& req);
Result<GetUsersByConditionResponse> GetUsersByCondition(const app::Ctx& ctx, const GetUsersByConditionRequest& req);
// A filtered page of the users holding no access entry for the application.
Result<GetUsersWithoutApplicationAuthResponse> GetUsersWithoutApplicationAuth(const app::Ctx& ctx,
                                                                              const GetUsersWithoutApplicationAuthRequest& req);

}  // namespace ubff::users
