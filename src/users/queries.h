// Read-only user queries: one user by one identity value, many by id and a filtered page.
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
#include "users/types.h"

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

// Each asks the user service by exactly that identity, the value as received (an empty one too).
Result<GetUserResponse> GetUserById(const app::Ctx& ctx, const GetUserByIdRequest& req);
Result<GetUserResponse> GetUserByName(const app::Ctx& ctx, const GetUserByNameRequest& req);
Result<GetUserResponse> GetUserByEmail(const app::Ctx& ctx, const GetUserByEmailRequest& req);
Result<GetUserResponse> GetUserByPhone(const app::Ctx& ctx, const GetUserByPhoneRequest& req);
Result<GetUserResponse> GetUserByUnknownIdentity(const app::Ctx& ctx, const GetUserByUnknownIdentityRequest& req);

Result<BatchGetUsersResponse> BatchGetUsers(const app::Ctx& ctx, const BatchGetUsersRequest& req);
Result<GetUsersByConditionResponse> GetUsersByCondition(const app::Ctx& ctx, const GetUsersByConditionRequest& req);

}  // namespace ubff::users
