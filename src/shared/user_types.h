// The user records every route that returns or accepts a user works with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json/value.hpp>

#include "app/common_types.h"
#include "http/record.h"

namespace ubff::users {

// Where a user came from and what is attached to it beyond the flat record; it travels as the
// "extension" object inside User.
struct UserExtension {
  std::string source;  // "App" for users an integrated application created
  std::string datasource_id;
  // A list, unlike the single outer_id of User. Nothing in these types keeps the two in step.
  std::vector<std::string> outer_ids;
  std::string register_browser;
  std::string machine_uid;
  // With OmitEmpty a 0 is left out of the JSON, so a reader cannot tell 0 from not set. The same
  // holds for machine_gid_num.
  int32_t machine_uid_num = 0;
  std::string machine_gid;
  int32_t machine_gid_num = 0;
  boost::json::value extends;  // a JSON object of free attributes; null when there are none
};
// The pointer parameter has no name and is never read; its type alone selects the overload, as for
// the other Fields functions here. A member added to the struct stays out of the JSON until it
// gets an entry in this list.
constexpr auto Fields(const UserExtension*) {
  using E = UserExtension;
  return std::tuple{rec::Json("source", &E::source).Optional().OmitEmpty(),
                    rec::Json("datasource_id", &E::datasource_id).Optional().OmitEmpty(),
                    rec::Json("outer_ids", &E::outer_ids).Optional().OmitEmpty(),
                    rec::Json("register_browser", &E::register_browser).Optional().OmitEmpty(),
                    rec::Json("machine_uid", &E::machine_uid).Optional().OmitEmpty(),
                    rec::Json("machine_uid_num", &E::machine_uid_num).Optional().OmitEmpty(),
                    rec::Json("machine_gid", &E::machine_gid).Optional().OmitEmpty(),
                    rec::Json("machine_gid_num", &E::machine_gid_num).Optional().OmitEmpty(),
                    rec::Json("extends", &E::extends).Optional().OmitEmpty()};
}

// One application in a user's recent logins; EnrichLoginInfos builds it from the app id and app
// name of an audit-log entry.
struct Application {
  std::string id;
  std::string name;
};
constexpr auto Fields(const Application*) {
  return std::tuple{rec::Json("id", &Application::id).OmitEmpty(),
                    rec::Json("name", &Application::name).OmitEmpty()};
}

// What the audit log knows about a user's logins. Its fields have no separate mark for a failed
// read: after one they are simply empty.
struct UserLoginInfo {
  // Unix seconds. 0 means unknown, whether the log had no entry, the entry had no time or the read
  // failed, and the key is then left out of the JSON.
  int64_t last_login_time = 0;
  std::string last_login_ip;
  // Filled by EnrichLoginInfos, while EnrichLoginInfo leaves it alone. The 3 in the name matches
  // kRecentLoginDays; changing that constant changes the period but not this JSON key.
  std::vector<Application> recent_3day_login_apps;
};
constexpr auto Fields(const UserLoginInfo*) {
  using L = UserLoginInfo;
  return std::tuple{rec::Json("last_login_time", &L::last_login_time).Optional().OmitEmpty(),
                    rec::Json("last_login_ip", &L::last_login_ip).Optional().OmitEmpty(),
                    rec::Json("recent_3day_login_apps", &L::recent_3day_login_apps).Optional().OmitEmpty()};
}

// One flat JSON object: three scalar keys, then the base-information keys, then the
// account-information keys, then the two sub-objects.
struct User {
  // The key for joining data to users: batch reads and login information are both matched by it.
  std::string id;
  std::string user_pool_id;
  // The last key tried by GetUserByIdentity, after id and name.
  std::string outer_id;
  // Base information.
  std::string name;  // login name
  std::string email;
  std::string phone;
  std::string display_name;  // full name
  std::string nick_name;
  int32_t gender = 0;  // qix::svc::user::Gender
  std::string country;
  std::string province;
  std::string city;
  std::string address;
  std::string id_card;
  std::string trade;
  // A plain number, so an absent key and a 0 look alike once decoded.
  int64_t birthday = 0;
  // Account information.
  std::string avatar;
  // Written to the JSON even when 0, so a reader can rely on the key being there; employ_status
  // works the same way.
  int32_t status = 0;         // qix::svc::user::Status
  int32_t employ_status = 0;  // qix::svc::user::EmployStatus
  // Input and answers share one key list, so what keeps this key out of an answer is that the
  // field is empty.
  std::string password;       // input only: never filled in an answer
  int64_t pwd_update_time = 0;
  int64_t create_time = 0;
  // Not necessarily a user's id: for users created by an integrated application it holds the
  // application key.
  std::string create_by;
  int64_t update_time = 0;
  std::string update_by;
  int64_t delete_time = 0;
  std::string delete_by;

  // Optional, so a user without an extension differs from one whose extension has nothing in it.
  std::optional<UserExtension> extension;
  std::optional<UserLoginInfo> login_info;  // filled only by enrichment
};
// Every key is marked Optional, so a request may send just the ones it has. birthday, status and
// employ_status lack OmitEmpty and are written even at 0; gender has it, so a gender of 0
// disappears from the JSON.
constexpr auto Fields(const User*) {
  using U = User;
  return std::tuple{rec::Json("id", &U::id).Optional().OmitEmpty(),
                    rec::Json("user_pool_id", &U::user_pool_id).Optional().OmitEmpty(),
                    rec::Json("outer_id", &U::outer_id).Optional().OmitEmpty(),
                    rec::Json("name", &U::name).Optional().OmitEmpty(),
                    rec::Json("email", &U::email).Optional().OmitEmpty(),
                    rec::Json("phone", &U::phone).Optional().OmitEmpty(),
                    rec::Json("display_name", &U::display_name).Optional().OmitEmpty(),
                    rec::Json("nick_name", &U::nick_name).Optional().OmitEmpty(),
                    rec::Json("gender", &U::gender).Optional().OmitEmpty(),
                    rec::Json("country", &U::country).Optional().OmitEmpty(),
                    rec::Json("province", &U::province).Optional().OmitEmpty(),
                    rec::Json("city", &U::city).Optional().OmitEmpty(),
                    rec::Json("address", &U::address).Optional().OmitEmpty(),
                    rec::Json("id_card", &U::id_card).Optional().OmitEmpty(),
                    rec::Json("trade", &U::trade).Optional().OmitEmpty(),
                    rec::Json("birthday", &U::birthday).Optional(),
                    rec::Json("avatar", &U::avatar).Optional().OmitEmpty(),
                    rec::Json("status", &U::status).Optional(),
                    rec::Json("employ_status", &U::employ_status).Optional(),
                    rec::Json("password", &U::password).Optional().OmitEmpty(),
                    rec::Json("pwd_update_time", &U::pwd_update_time).Optional().OmitEmpty(),
                    rec::Json("create_time", &U::create_time).Optional().OmitEmpty(),
                    rec::Json("create_by", &U::create_by).Optional().OmitEmpty(),
                    rec::Json("update_time", &U::update_time).Optional().OmitEmpty(),
                    rec::Json("update_by", &U::update_by).Optional().OmitEmpty(),
                    rec::Json("delete_time", &U::delete_time).Optional().OmitEmpty(),
                    rec::Json("delete_by", &U::delete_by).Optional().OmitEmpty(),
                    rec::Json("extension", &U::extension).Optional().OmitEmpty(),
                    rec::Json("login_info", &U::login_info).Optional().OmitEmpty()};
}

// A short form of a user for answers that need no more than identity and contact data. The id is
// called user_id here, not id as in User, so the two JSON forms are not interchangeable.
struct SimpleUser {
  std::string user_id;
  std::string outer_id;
  std::string name;
  std::string display_name;
  std::string email;
  std::string phone;
};
// outer_id and name are written even when empty, while the other four keys are dropped then.
constexpr auto Fields(const SimpleUser*) {
  using S = SimpleUser;
  return std::tuple{rec::Json("user_id", &S::user_id).OmitEmpty(), rec::Json("outer_id", &S::outer_id),
                    rec::Json("name", &S::name), rec::Json("display_name", &S::display_name).OmitEmpty(),
                    rec::Json("email", &S::email).OmitEmpty(), rec::Json("phone", &S::phone).OmitEmpty()};
}

// How a request names one user; which key counts is decided by GetUserByIdentity.
struct UserIdentity {
  // Wins over the other two when it is not empty. The fields are not in order of precedence: name
  // comes before outer_id, so outer_id "x9" with name "ann" looks up ann.
  std::string id;
  std::string outer_id;
  std::string name;
};
// All three keys may be missing, so an identity naming nobody still decodes. It is
// GetUserByIdentity that rejects it, with UserIdentityMissing.
constexpr auto Fields(const UserIdentity*) {
  return std::tuple{rec::Json("id", &UserIdentity::id).Optional(),
                    rec::Json("outer_id", &UserIdentity::outer_id).Optional(),
                    rec::Json("name", &UserIdentity::name).Optional()};
}

// One entry of a batch read: the user, or why it could not be read.
struct BatchResult {
  // The type does not enforce that exactly one of user and error is set; whoever fills an entry
  // has to see to it.
  std::optional<User> user;
  std::optional<app::ErrorDetail> error;  // code: a qix::svc::user::ErrorCode
};
// The side that is not set is left out, so a reader tells success from failure by which key is
// present.
constexpr auto Fields(const BatchResult*) {
  return std::tuple{rec::Json("user", &BatchResult::user).OmitEmpty(),
                    rec::Json("error", &BatchResult::error).OmitEmpty()};
}

// The filter of user list queries; the *_fuzzily keys match substrings.
struct UserQueryFilter {
  std::string id;
  std::string outer_id;
  std::string name_fuzzily;
  std::string display_name_fuzzily;
  std::string phone_fuzzily;
  std::string email_fuzzily;
  // A list, so one query can name several statuses. An empty list is left out of the JSON, just as
  // if none had been given.
  std::vector<int32_t> statuses;  // qix::svc::user::Status
  std::string create_by;
};
// Every key is optional and dropped when empty, so {} is a valid filter, and an empty text cannot
// be told from a missing key.
constexpr auto Fields(const UserQueryFilter*) {
  using F = UserQueryFilter;
  return std::tuple{rec::Json("id", &F::id).Optional().OmitEmpty(),
                    rec::Json("outer_id", &F::outer_id).Optional().OmitEmpty(),
                    rec::Json("name_fuzzily", &F::name_fuzzily).Optional().OmitEmpty(),
                    rec::Json("display_name_fuzzily", &F::display_name_fuzzily).Optional().OmitEmpty(),
                    rec::Json("phone_fuzzily", &F::phone_fuzzily).Optional().OmitEmpty(),
                    rec::Json("email_fuzzily", &F::email_fuzzily).Optional().OmitEmpty(),
                    rec::Json("statuses", &F::statuses).Optional().OmitEmpty(),
                    rec::Json("create_by", &F::create_by).Optional().OmitEmpty()};
}

}  // namespace ubff::users
