/*
 * Translates user records between the HTTP form and the user service's messages, field by field.
 * On the way out of the service, nested Struct data is turned into JSON by functions that call
 * each other, and system operators are blanked. On the way in, the caller's transform rewrites the
 * password, and zero times stay unset. The list conversion runs the single one for each user and
 * stops at the first error.
 */
#include "shared/user_convert.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cmath>

#include <boost/json/serialize.hpp>

#include "base/error_codes.h"
#include "shared/operator_id.h"
#include "shared/timestamps.h"

namespace ubff::users {
namespace {

namespace pb = qix::svc::user;

// Declared ahead because ValueToJson and StructToJson call each other, to the depth the data is
// nested.
boost::json::value StructToJson(const google::protobuf::Struct& s);

// Struct numbers are doubles; whole ones are written as integers, as clients expect.
boost::json::value NumberToJson(double d) {
  // JSON has no notation for NaN or infinity, so they become null.
  if (!std::isfinite(d)) return nullptr;
  // The bound keeps the cast defined, since 2^63 is one more than int64_t can hold. So 3.0 is
  // written as 3, while 2.5 and 1e19 stay doubles.
  if (std::trunc(d) == d && std::fabs(d) < 0x1p63) return static_cast<int64_t>(d);
  return d;
}

boost::json::value ValueToJson(const google::protobuf::Value& v) {
  using V = google::protobuf::Value;
  switch (v.kind_case()) {
    case V::kNumberValue:
      return NumberToJson(v.number_value());
    case V::kStringValue:
      return boost::json::string(v.string_value());
    case V::kBoolValue:
      return v.bool_value();
    case V::kStructValue:
      return StructToJson(v.struct_value());
    case V::kListValue: {
      boost::json::array a;
      a.reserve(v.list_value().values_size());
      for (const auto& el : v.list_value().values()) a.push_back(ValueToJson(el));
      return a;
    }
    // An explicit null and a Value with no kind set both become JSON null.
    case V::kNullValue:
    case V::KIND_NOT_SET:
      break;
  }
  return nullptr;
}

// Keys in sorted order: a Struct's map has none of its own.
boost::json::value StructToJson(const google::protobuf::Struct& s) {
  // The pointers refer to keys inside s, which must not change until the object is built.
  std::vector<const std::string*> keys;
  keys.reserve(s.fields_size());
  for (const auto& [k, v] : s.fields()) keys.push_back(&k);
  std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
  boost::json::object o;
  o.reserve(keys.size());
  // A boost::json::object keeps insertion order, so adding the members in sorted order is what
  // makes the output stable from call to call.
  for (const auto* k : keys) o.emplace(*k, ValueToJson(s.fields().at(*k)));
  return o;
}

// A "1" as creator or last editor stands for the system itself and is not shown.
std::string HideSystemOperator(const std::string& id) { return id == "1" ? std::string() : id; }

}  // namespace

std::optional<User> PbUser2User(const pb::User* u) {
  if (!u) return std::nullopt;
  // Reading an absent ext yields the default instance, so the reads below need no presence check
  // and give empty values.
  const pb::UserExtension& ext = u->ext();
  User out;
  out.id = u->id();
  out.user_pool_id = u->user_pool_id();
  // Only the first outer id goes here; the full list goes into the extension below.
  if (ext.outer_ids_size() > 0) out.outer_id = ext.outer_ids(0);

  out.name = u->name();
  out.email = u->email();
  out.phone = u->phone();
  out.display_name = u->display_name();
  out.nick_name = u->nick_name();
  out.gender = u->gender();
  out.country = u->country();
  out.province = u->province();
  out.city = u->city();
  out.address = u->address();
  out.id_card = u->id_card();
  out.trade = u->trade();
  out.birthday = u->birthday().seconds();  // an absent timestamp reads as 0

  out.avatar = u->avatar();
  out.status = u->status();
  out.employ_status = u->employ_status();
  out.pwd_update_time = u->pwd_update_time().seconds();
  out.create_time = u->create_time().seconds();
  out.create_by = HideSystemOperator(u->create_by());
  out.update_time = u->update_time().seconds();
  out.update_by = HideSystemOperator(u->update_by());
  out.delete_time = u->delete_time().seconds();
  out.delete_by = u->delete_by();

  // Always present, so that an answer shows an empty object rather than nothing.
  UserExtension& e = out.extension.emplace();
  e.source = ext.source();
  e.datasource_id = ext.ds_id();
  e.outer_ids.assign(ext.outer_ids().begin(), ext.outer_ids().end());
  e.register_browser = ext.register_browser();
  e.machine_uid = ext.machine_uid();
  e.machine_uid_num = ext.machine_uid_num();
  e.machine_gid = ext.machine_gid();
  e.machine_gid_num = ext.machine_gid_num();
  // An empty Struct leaves extends at its default instead of storing an empty object.
  if (ext.extends().fields_size() > 0) e.extends = StructToJson(ext.extends());
  return out;
}

std::optional<SimpleUser> PbUser2SimpleUser(const pb::User* u) {
  if (!u) return std::nullopt;
  SimpleUser out;
  out.user_id = u->id();
  if (u->ext().outer_ids_size() > 0) out.outer_id = u->ext().outer_ids(0);
  out.name = u->name();
  out.display_name = u->display_name();
  out.email = u->email();
  out.phone = u->phone();
  return out;
}

Result<std::optional<pb::User>> User2PbUser(const User* u, const PasswordTransform& transform) {
  // An absent user is a success holding an empty optional, so callers must check both the Result
  // and the optional inside it.
  if (!u) return std::optional<pb::User>();
  pb::User out;
  out.set_id(u->id);
  out.set_user_pool_id(u->user_pool_id);

  out.set_name(u->name);
  out.set_email(u->email);
  out.set_phone(u->phone);
  out.set_display_name(u->display_name);
  out.set_nick_name(u->nick_name);
  out.set_gender(static_cast<pb::Gender>(u->gender));
  out.set_country(u->country);
  out.set_province(u->province);
  out.set_city(u->city);
  out.set_address(u->address);
  out.set_id_card(u->id_card);
  out.set_trade(u->trade);
  // SetSeconds skips 0, because setting it would create a Timestamp that is present and means the
  // start of 1970.
  shared::SetSeconds(out, &pb::User::mutable_birthday, u->birthday);

  out.set_avatar(u->avatar);
  out.set_status(static_cast<pb::Status>(u->status));
  out.set_employ_status(static_cast<pb::EmployStatus>(u->employ_status));
  // The transform also runs on an empty password, so it decides what an empty one becomes.
  auto password = transform(u->password);
  // The transform's own error is dropped here; callers see PasswordInvalid whatever went wrong.
  if (!password) return Fail(errs::PasswordInvalid);
  out.set_password(std::move(*password));
  shared::SetSeconds(out, &pb::User::mutable_pwd_update_time, u->pwd_update_time);
  shared::SetSeconds(out, &pb::User::mutable_create_time, u->create_time);
  shared::SetSeconds(out, &pb::User::mutable_update_time, u->update_time);
  shared::SetSeconds(out, &pb::User::mutable_delete_time, u->delete_time);
  // A creator or editor of "1" does not survive a round trip: PbUser2User has already blanked it,
  // so a user read and then sent back carries no such id.
  out.set_create_by(shared::OperatorIdOrEmpty(u->create_by));
  out.set_update_by(shared::OperatorIdOrEmpty(u->update_by));
  out.set_delete_by(shared::OperatorIdOrEmpty(u->delete_by));

  // Without an extension, ext stays unset in the message instead of being sent as an empty one.
  if (u->extension) {
    const UserExtension& e = *u->extension;
    pb::UserExtension* ext = out.mutable_ext();
    ext->set_source(e.source);
    ext->set_ds_id(e.datasource_id);
    // This list is the sole source of outer ids for the service. The record's own outer_id is not
    // sent, so an id set only there does not reach the message.
    for (const auto& id : e.outer_ids) ext->add_outer_ids(id);
    ext->set_register_browser(e.register_browser);
    ext->set_machine_uid(e.machine_uid);
    ext->set_machine_uid_num(e.machine_uid_num);
    ext->set_machine_gid(e.machine_gid);
    ext->set_machine_gid_num(e.machine_gid_num);
    // What a Struct cannot hold (not an object, text that is not UTF-8) is left out; the user
    // is still sent.
    if (e.extends.is_object() &&
        !google::protobuf::util::JsonStringToMessage(boost::json::serialize(e.extends), ext->mutable_extends()).ok())
      ext->clear_extends();
  }
  return out;
}

Result<std::vector<pb::User>> Users2PbUsers(const std::vector<User>& users, const PasswordTransform& transform) {
  std::vector<pb::User> out;
  out.reserve(users.size());
  for (const auto& u : users) {
    // The address of an element is never null, so a successful result always holds a user and the
    // double dereference below has a value.
    auto converted = User2PbUser(&u, transform);
    if (!converted) return Fail(converted.error());
    out.push_back(std::move(**converted));
  }
  return out;
}

pb::UserQueryFilter UserQueryFilter2Pb(const UserQueryFilter& f) {
  pb::UserQueryFilter out;
  out.set_id(f.id);
  out.set_outer_id(f.outer_id);
  out.set_name_fuzzily(f.name_fuzzily);
  out.set_display_name_fuzzily(f.display_name_fuzzily);
  out.set_phone_fuzzily(f.phone_fuzzily);
  out.set_email_fuzzily(f.email_fuzzily);
  // Statuses keep their order and duplicates, and an empty list adds none.
  for (int32_t s : f.statuses) out.add_statuses(static_cast<pb::Status>(s));
  return out;
}

}  // namespace ubff::users
