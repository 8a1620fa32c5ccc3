// The user sessions the token service issued, by user and with their device, so that a user's
// sessions on some kinds of device can be ended. Redis decides which tokens are live: a session
// whose keys have gone is dropped when it is next looked at (checks come at doubling sizes, so a
// user who logs in again and again costs amortised constant work).
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "qix/svc/user/token.pb.h"

namespace ubff::devbackend {

struct UserSession {
  uint64_t id = 0;
  std::string access_token;   // may be empty when only a refresh token was issued
  std::string refresh_token;  // may be empty
  qix::svc::user::DeviceType device_type = qix::svc::user::UnknownDevice;
  std::string device_name;
};

class SessionRegistry {
 public:
  // Records a session. Answers the user's sessions when it is time to check which are still live
  // (report the dead ones with Drop), else nothing.
  std::vector<UserSession> Add(const std::string& user_id, UserSession session);
  void Drop(const std::string& user_id, const std::set<uint64_t>& session_ids);
  // The device of the session that holds the refresh token (an unknown device when none does).
  std::pair<qix::svc::user::DeviceType, std::string> DeviceOf(const std::string& user_id,
                                                              const std::string& refresh_token);
  // Takes out the user's sessions on devices of the given types. A session on an unknown device
  // might be on any of them, so it is taken too.
  std::vector<UserSession> TakeOnDevices(const std::string& user_id, const std::set<qix::svc::user::DeviceType>& types);

 private:
  static constexpr size_t kFirstCheck = 16;
  struct UserSessions {
    std::vector<UserSession> sessions;
    size_t check_at = kFirstCheck;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, UserSessions> by_user_;
  uint64_t next_id_ = 1;
};

}  // namespace ubff::devbackend
