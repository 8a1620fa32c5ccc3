/*
 * Builds the refusals that the directory's rules return, one small function per situation, so that
 * callers do not assemble codes or texts themselves. Each function hands Make a sub-code from the
 * user or organization enum, an envelope code, both texts and a gRPC status. No state is kept, and
 * values passed as views are formatted into the fault's own strings, so a fault may outlive its
 * arguments. Several situations share a sub-code or an envelope code; the other code, the status
 * or the text then tells them apart.
 */
#include "devbackend/lib/directory/faults.h"

#include <fmt/format.h>

#include "qix/svc/org/organization.pb.h"

namespace ubff::devbackend::faults {
namespace {

namespace user = qix::svc::user;
namespace org = qix::svc::org;
using grpc::StatusCode;

// The codes the HTTP envelope shows (the system's own error table where one fits).
constexpr int32_t kServerInternal = 500;
// Also used when a system administrator is not found.
constexpr int32_t kUserNotFound = 10001;
// Covers a taken name, email and phone alike; the sub-code says which one it was.
constexpr int32_t kUserAlreadyExists = 10003;
constexpr int32_t kUserNameEmpty = 10004;
constexpr int32_t kUserIdOrNameMissing = 10009;
constexpr int32_t kDevSnMissing = 10010;
constexpr int32_t kUserIdentityMissing = 10011;
// The general code where the list has no closer one: organizations, memberships, groups, settings
// and data sources all use it.
constexpr int32_t kParamsWrong = 30001;
constexpr int32_t kUserNoPermission = 30007;
// Covers a missing access or refresh token as well as one that is unknown or of another type. The
// status separates them: INVALID_ARGUMENT for missing, UNAUTHENTICATED for the rest.
constexpr int32_t kTokenInvalid = 30008;
constexpr int32_t kPasswordWrong = 30101;
constexpr int32_t kPasswordUnchanged = 30102;
constexpr int32_t kPasswordInvalid = 30103;

// The sub-code and the envelope code are both int32_t, and so are the two texts both strings:
// swapping either pair compiles without an error and sends the wrong one.
Fault Make(int32_t sub_code, int32_t code, std::string english, std::string chinese, StatusCode status) {
  return Fault{sub_code, code, std::move(english), std::move(chinese), status};
}

}  // namespace

Fault UserNotFound() {
  return Make(user::ErrUserNotFound, kUserNotFound, "user not found", "用户不存在", StatusCode::NOT_FOUND);
}
Fault UserIdRequired() {
  return Make(user::ErrUserIdIsRequired, kParamsWrong, "user id is required", "用户ID不能为空",
              StatusCode::INVALID_ARGUMENT);
}
Fault UserNameRequired() {
  return Make(user::ErrUserNameIsRequired, kUserNameEmpty, "username cannot be empty", "用户名称不能为空",
              StatusCode::INVALID_ARGUMENT);
}
Fault UserIdentityRequired() {
  return Make(user::ErrUserIdentityIsRequired, kUserIdentityMissing, "user identity is required", "请传入用户标识",
              StatusCode::INVALID_ARGUMENT);
}
// The name appears in both texts: "li" gives "user name li already exists" and "用户名li已存在".
Fault UserNameExists(std::string_view name) {
  return Make(user::ErrUserNameAlreadyExist, kUserAlreadyExists, fmt::format("user name {} already exists", name),
              fmt::format("用户名{}已存在", name), StatusCode::ALREADY_EXISTS);
}
Fault UserEmailExists(std::string_view email) {
  return Make(user::ErrUserEmailAlreadyExist, kUserAlreadyExists, fmt::format("email {} already exists", email),
              fmt::format("邮箱{}已存在", email), StatusCode::ALREADY_EXISTS);
}
Fault UserPhoneExists(std::string_view phone) {
  return Make(user::ErrUserPhoneAlreadyExist, kUserAlreadyExists, fmt::format("phone {} already exists", phone),
              fmt::format("手机号{}已存在", phone), StatusCode::ALREADY_EXISTS);
}
// Shares its sub-code with WrongParams and DevSnRequired, so a client recognizes a disabled user
// by envelope code 30007 or by PERMISSION_DENIED.
Fault UserDisabled() {
  return Make(user::ErrWrongParams, kUserNoPermission, "user is disabled", "用户已被禁用",
              StatusCode::PERMISSION_DENIED);
}
// Has the same sub-code as WrongPassword but envelope code 30103 instead of 30101. The limits 6
// and 128 are plain text in both languages, so a change of the accepted length must be repeated in
// both strings.
Fault PasswordRejected() {
  return Make(user::ErrWrongPassword, kPasswordInvalid, "password is invalid: it needs 6 to 128 characters",
              "密码不合法: 长度应为6到128个字符", StatusCode::INVALID_ARGUMENT);
}
// UNAUTHENTICATED marks a failed proof of identity, whereas PasswordRejected and SamePassword are
// INVALID_ARGUMENT because the new password itself is refused.
Fault WrongPassword() {
  return Make(user::ErrWrongPassword, kPasswordWrong, "password is wrong", "密码错误", StatusCode::UNAUTHENTICATED);
}
Fault SamePassword() {
  return Make(user::ErrSamePassword, kPasswordUnchanged, "old password and new password is same", "新旧密码相同",
              StatusCode::INVALID_ARGUMENT);
}
Fault SecurityQuestionNotFound(std::string_view question_id) {
  return Make(user::ErrSecurityQuestionNotFound, kParamsWrong,
              fmt::format("security question {} not found", question_id), fmt::format("密保问题{}不存在", question_id),
              StatusCode::NOT_FOUND);
}
// Unlike a wrong password this is INVALID_ARGUMENT with the general envelope code, so only the
// sub-code and the text identify it.
Fault WrongSecurityAnswer() {
  return Make(user::ErrWrongSecurityAnswer, kParamsWrong, "security answer is wrong", "密保答案错误",
              StatusCode::INVALID_ARGUMENT);
}
Fault FieldCannotBeUpdated(std::string_view path) {
  return Make(user::ErrUpdateFieldCannotBeUpdated, kParamsWrong, fmt::format("field {} cannot be updated", path),
              fmt::format("字段{}不能修改", path), StatusCode::INVALID_ARGUMENT);
}
// Adds the "param is wrong: " prefix itself, so callers pass the bare reason in each language. The
// reason "unknown key x" becomes "param is wrong: unknown key x".
Fault WrongParams(std::string_view english, std::string_view chinese) {
  return Make(user::ErrWrongParams, kParamsWrong, fmt::format("param is wrong: {}", english),
              fmt::format("参数错误: {}", chinese), StatusCode::INVALID_ARGUMENT);
}

// Reads exactly like OrgNotFound but takes its sub-code from the organization enum; choose by the
// service that answers, since clients compare the number against that service's enum.
Fault OrganizationNotFound(std::string_view id) {
  return Make(org::OrganizationIsNotFound, kParamsWrong, fmt::format("organization {} not found", id),
              fmt::format("组织{}不存在", id), StatusCode::NOT_FOUND);
}
Fault OrganizationNameRequired() {
  return Make(org::RequestOrganizationNameIsRequired, kParamsWrong, "organization name is required", "组织名称不能为空",
              StatusCode::INVALID_ARGUMENT);
}
Fault ParentOrganizationNotFound(std::string_view pid) {
  return Make(org::ParentOrganizationIsNotFound, kParamsWrong, fmt::format("parent organization {} not found", pid),
              fmt::format("上级组织{}不存在", pid), StatusCode::NOT_FOUND);
}
// Name clashes count among organizations with the same parent, and the text says so; the text for
// a taken code names no such scope.
Fault OrganizationNameExists(std::string_view name) {
  return Make(org::OrganizationNameIsExists, kParamsWrong,
              fmt::format("organization name {} already exists under the same parent", name),
              fmt::format("同一上级组织下已存在名称为{}的组织", name), StatusCode::ALREADY_EXISTS);
}
Fault OrganizationCodeExists(std::string_view code) {
  return Make(org::OrganizationCodeIsExists, kParamsWrong, fmt::format("organization code {} already exists", code),
              fmt::format("组织编码{}已存在", code), StatusCode::ALREADY_EXISTS);
}
Fault OrgIdRequired() {
  return Make(user::ErrOrgIdIsRequired, kParamsWrong, "organization id is required", "组织ID不能为空",
              StatusCode::INVALID_ARGUMENT);
}
// The user enum's counterpart of OrganizationNotFound, with the same texts, envelope code and
// status.
Fault OrgNotFound(std::string_view id) {
  return Make(user::ErrOrgNotFound, kParamsWrong, fmt::format("organization {} not found", id),
              fmt::format("组织{}不存在", id), StatusCode::NOT_FOUND);
}
// The user comes first, then the organization; both are plain views, so swapped arguments compile
// and produce a false sentence. With "u1" and "o1" it reads "user u1 is not a member of
// organization o1".
Fault NotAMember(std::string_view user_id, std::string_view org_id) {
  return Make(user::ErrUserRelationNotFound, kParamsWrong,
              fmt::format("user {} is not a member of organization {}", user_id, org_id),
              fmt::format("用户{}不属于组织{}", user_id, org_id), StatusCode::NOT_FOUND);
}

Fault GroupIdRequired() {
  return Make(user::ErrGroupIdIsRequired, kParamsWrong, "group id is required", "用户组ID不能为空",
              StatusCode::INVALID_ARGUMENT);
}
Fault GroupNameRequired() {
  return Make(user::ErrGroupNameIsRequired, kParamsWrong, "group name is required", "用户组名称不能为空",
              StatusCode::INVALID_ARGUMENT);
}
Fault GroupNameExists(std::string_view name) {
  return Make(user::ErrGroupNameAlreadyExist, kParamsWrong, fmt::format("group name {} already exists", name),
              fmt::format("用户组名称{}已存在", name), StatusCode::ALREADY_EXISTS);
}
Fault GroupNotFound() {
  return Make(user::ErrGroupNotFound, kParamsWrong, "group not found", "用户组不存在", StatusCode::NOT_FOUND);
}
// FAILED_PRECONDITION, as for a refused deletion: the request is well formed, but the group it
// names does not allow the change.
Fault GroupCannotBeUpdated() {
  return Make(user::ErrGroupCannotBeUpdated, kParamsWrong, "group cannot be updated", "用户组不可修改",
              StatusCode::FAILED_PRECONDITION);
}
Fault GroupCannotBeDeleted() {
  return Make(user::ErrGroupCannotBeDeleted, kParamsWrong, "group cannot be deleted", "用户组不可删除",
              StatusCode::FAILED_PRECONDITION);
}

// One refusal covers a missing type and a missing key, so the text names both.
Fault SettingsKeyRequired() {
  return Make(user::ErrSettingsKeyIsRequired, kParamsWrong, "setting type and key are required", "配置类型和键不能为空",
              StatusCode::INVALID_ARGUMENT);
}
// The type goes before the key: "ui" and "theme" give "setting ui/theme not found".
Fault SettingsNotFound(std::string_view type, std::string_view key) {
  return Make(user::ErrSettingsNotFound, kParamsWrong, fmt::format("setting {}/{} not found", type, key),
              fmt::format("配置{}/{}不存在", type, key), StatusCode::NOT_FOUND);
}
Fault SystemAdminNameRequired() {
  return Make(user::ErrSystemAdminNameIsRequired, kParamsWrong, "system administrator name is required",
              "系统管理员名称不能为空", StatusCode::INVALID_ARGUMENT);
}
// Reuses the envelope code of UserNotFound; the sub-code tells an administrator from an ordinary
// user.
Fault SystemAdminNotFound() {
  return Make(user::ErrSystemAdminNotFound, kUserNotFound, "system administrator not found", "系统管理员不存在",
              StatusCode::NOT_FOUND);
}

Fault DatasourceIdRequired() {
  return Make(user::ErrDatasourceIdIsRequired, kParamsWrong, "data source id is required", "数据源ID不能为空",
              StatusCode::INVALID_ARGUMENT);
}
Fault DatasourceNotFound() {
  return Make(user::ErrDatasourceNotFound, kParamsWrong, "data source not found", "数据源不存在",
              StatusCode::NOT_FOUND);
}
Fault OuterIdExists(std::string_view outer_id) {
  return Make(user::ErrOuterIdAlreadyExist, kParamsWrong, fmt::format("outer id {} already exists", outer_id),
              fmt::format("外部ID{}已存在", outer_id), StatusCode::ALREADY_EXISTS);
}
// Carries the general wrong-parameter sub-code; envelope code 10010 is what singles out the
// missing serial number.
Fault DevSnRequired() {
  return Make(user::ErrWrongParams, kDevSnMissing, "please input DEV_SN", "请传入设备DEV_SN",
              StatusCode::INVALID_ARGUMENT);
}
// Same sub-code as UserIdentityRequired, told apart by envelope code 10009 instead of 10011.
Fault UserIdOrNameRequired() {
  return Make(user::ErrUserIdentityIsRequired, kUserIdOrNameMissing, "please input user id or name",
              "请传入用户ID或名称", StatusCode::INVALID_ARGUMENT);
}
// Sub-code, envelope code and status all equal those of NotAMember, so only the text shows whether
// a device or an organization was meant.
Fault DeviceNotBound(std::string_view dev_sn) {
  return Make(user::ErrUserRelationNotFound, kParamsWrong, fmt::format("device {} is not bound to the user", dev_sn),
              fmt::format("设备{}未绑定该用户", dev_sn), StatusCode::NOT_FOUND);
}

Fault TokenEntityIdRequired() {
  return Make(user::ErrTokenEntityIdIsRequired, kParamsWrong, "user id of the token is required",
              "令牌所属用户ID不能为空", StatusCode::INVALID_ARGUMENT);
}
Fault AppIdRequired() {
  return Make(user::ErrAppIdIsRequired, kParamsWrong, "application id is required", "应用ID不能为空",
              StatusCode::INVALID_ARGUMENT);
}
// Missing input is INVALID_ARGUMENT even though the envelope code is the one for bad tokens.
Fault AccessTokenRequired() {
  return Make(user::ErrAccessTokenIsRequired, kTokenInvalid, "access token is required", "访问令牌不能为空",
              StatusCode::INVALID_ARGUMENT);
}
Fault RefreshTokenRequired() {
  return Make(user::ErrRefreshTokenIsRequired, kTokenInvalid, "refresh token is required", "刷新令牌不能为空",
              StatusCode::INVALID_ARGUMENT);
}
// Unknown and expired tokens get one answer, so the caller cannot learn which it was.
Fault TokenNotFound() {
  return Make(user::ErrTokenNotFound, kTokenInvalid, "token is invalid or expired", "令牌无效或已过期",
              StatusCode::UNAUTHENTICATED);
}
Fault TokenIsWrong() {
  return Make(user::ErrTokenIsWrong, kTokenInvalid, "token is not of the given type", "令牌类型不符",
              StatusCode::UNAUTHENTICATED);
}
// The one refusal here that blames the server and not the request. UNAVAILABLE is the status gRPC
// clients commonly take as a sign to retry later.
Fault SessionStoreUnreachable() {
  return Make(user::ErrMiddlewareUnreachable, kServerInternal, "session store is unreachable", "会话存储不可用",
              StatusCode::UNAVAILABLE);
}

}  // namespace ubff::devbackend::faults
