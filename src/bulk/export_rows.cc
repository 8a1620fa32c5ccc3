/*
 * Turns user, organization and audit log messages into sheet rows and supplies their title rows.
 * Titles and cells are tied by position alone: the first value of a row falls under the first
 * title, and so on. A column added, removed or moved in a title list therefore needs the same
 * change in its row function.
 */
#include "bulk/export_rows.h"

#include <fmt/format.h>
#include <google/protobuf/generated_enum_reflection.h>

namespace ubff::bulk {
namespace {

namespace upb = qix::svc::user;
namespace opb = qix::svc::org;
namespace apb = qix::svc::audit_log;

// 27 titles for the 27 values of UserRow. The last column, the organization codes, is the one that
// does not come from the user message.
const std::vector<std::string> kUserTitles{
    "ID", "用户池ID", "用户名", "邮箱", "手机号", "姓名", "昵称", "性别", "国家", "省份", "城市", "街道地址", "身份证号",
    "头像", "账号状态", "在职状态", "密码更改时间", "用户创建时间", "用户的创建者", "用户来源", "数据源ID", "外部ID",
    "注册浏览器", "机器UID", "机器GID", "扩展信息", "关联的组织code"};
const std::vector<std::string> kOrganizationTitles{
    "ID", "code标识", "组织名称", "描述", "组织全名", "组织层级", "组织层级路径", "同一级内组织的显示顺序", "父组织ID",
    "创建时间", "创建者", "数据源ID", "外部ID", "扩展信息"};
const std::vector<std::string> kAuditLogTitles{
    "日志类型", "操作者ID", "操作者名称", "事件", "事件描述", "应用ID", "应用名称", "操作者的ip", "结果", "操作时间"};
// A named constant because ExportTitles returns a reference, which must stay valid after the call.
const std::vector<std::string> kNoTitles;

// An enum value by its name; a number the contract does not name shows as the number.
template <class E>
std::string EnumName(E value) {
  const auto* v = google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(value);
  return v ? v->name() : std::to_string(static_cast<int>(value));
}

excel::DateTime Time(bool has, const google::protobuf::Timestamp& ts) {
  return has ? excel::DateTime{ts.seconds(), ts.nanos()} : excel::DateTime{};
}

// The getter of an unset struct returns an empty one, so the flag is needed to tell an absent
// struct from one that is present without fields.
std::string StructText(bool has, const google::protobuf::Struct& s) { return has ? s.ShortDebugString() : "<nil>"; }

}  // namespace

const std::vector<std::string>& ExportTitles(std::string_view category) {
  if (category == "user") return kUserTitles;
  if (category == "organization") return kOrganizationTitles;
  // The three log categories differ in the records fetched, not in their columns, so they share
  // these titles and AuditLogRow.
  if (category == "user_log" || category == "admin_log" || category == "api_log") return kAuditLogTitles;
  return kNoTitles;
}

// Values that belong together share one cell: outer ids x and y become "x,y", and each machine id
// is followed by its number in parentheses. The codes come in as an argument because finding them
// takes a separate lookup, which the caller makes.
excel::Row UserRow(const upb::User& u, std::string org_codes) {
  const upb::UserExtension& ext = u.ext();  // the empty extension when absent
  return {u.id(),
          u.user_pool_id(),
          u.name(),
          u.email(),
          u.phone(),
          u.display_name(),
          u.nick_name(),
          EnumName(u.gender()),
          u.country(),
          u.province(),
          u.city(),
          u.address(),
          u.id_card(),
          u.avatar(),
          EnumName(u.status()),
          EnumName(u.employ_status()),
          Time(u.has_pwd_update_time(), u.pwd_update_time()),
          Time(u.has_create_time(), u.create_time()),
          u.create_by(),
          ext.source(),
          ext.ds_id(),
          fmt::format("{}", fmt::join(ext.outer_ids(), ",")),
          ext.register_browser(),
          fmt::format("{}({})", ext.machine_uid(), ext.machine_uid_num()),
          fmt::format("{}({})", ext.machine_gid(), ext.machine_gid_num()),
          StructText(ext.has_extends(), ext.extends()),
          std::move(org_codes)};
}

// Level and display order stay integers instead of becoming text, and the braces reject a
// narrowing conversion at compile time. The path elements a, b and c become "a/b/c".
excel::Row OrganizationRow(const opb::Organization& o) {
  const opb::OrganizationExtension& ext = o.extension();
  return {o.id(),
          o.code(),
          o.name(),
          o.description(),
          o.full_name(),
          int64_t{o.level()},
          fmt::format("{}", fmt::join(o.organization_path(), "/")),
          int64_t{o.display_order()},
          o.pid(),
          Time(o.has_create_time(), o.create_time()),
          o.create_by(),
          fmt::format("{}({})", ext.ds_id(), ext.ds_name()),
          ext.outer_id(),
          StructText(ext.has_extends_info(), ext.extends_info())};
}

// The first cell names the log type, so rows of the three log categories can be told apart.
excel::Row AuditLogRow(const apb::AuditLog& l) {
  return {EnumName(l.log_type()), l.oper_id(), l.oper_name(), l.event(),  l.message(),
          l.app_id(),             l.app_name(), l.ip(),       EnumName(l.result()),
          Time(l.has_create_time(), l.create_time())};
}

}  // namespace ubff::bulk
