/*
 * Keeps issued sessions in one map from user id to session list, with every access under a single
 * mutex. Add numbers a session and at times hands back a copy of the user's list; the caller tests
 * those copies without the lock and names the dead ones to Drop by id. A user's map entry goes
 * when its last session does.
 */
#include "devbackend/lib/directory/token_sessions.h"

#include <algorithm>

namespace ubff::devbackend {

std::vector<UserSession> SessionRegistry::Add(const std::string& user_id, UserSession session) {
  std::lock_guard lock(mutex_);
  session.id = next_id_++;
  auto& user = by_user_[user_id];
  user.sessions.push_back(std::move(session));
  if (user.sessions.size() < user.check_at) return {};
  // The 16th session returns all 16 and moves the next check to 32. If Drop then leaves 12, the
  // check moves to 24; if it leaves 5, to 16, the minimum.
  user.check_at = 2 * user.sessions.size();
  return user.sessions;
}

void SessionRegistry::Drop(const std::string& user_id, const std::set<uint64_t>& session_ids) {
  std::lock_guard lock(mutex_);
  const auto it = by_user_.find(user_id);
  if (it == by_user_.end()) return;
  auto& sessions = it->second.sessions;
  std::erase_if(sessions, [&](const UserSession& s) { return session_ids.contains(s.id); });
  if (sessions.empty()) {
    // This also destroys the list that sessions refers to, hence the return.
    by_user_.erase(it);
    return;
  }
  it->second.check_at = std::max(kFirstCheck, 2 * sessions.size());
}

std::pair<qix::svc::user::DeviceType, std::string> SessionRegistry::DeviceOf(const std::string& user_id,
                                                                             const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  if (const auto it = by_user_.find(user_id); it != by_user_.end()) {
    for (const auto& s : it->second.sessions) {
      if (s.refresh_token == refresh_token) return {s.device_type, s.device_name};
    }
  }
  return {qix::svc::user::UnknownDevice, ""};
}

std::vector<UserSession> SessionRegistry::TakeOnDevices(const std::string& user_id,
                                                        const std::set<qix::svc::user::DeviceType>& types) {
  std::lock_guard lock(mutex_);
  std::vector<UserSession> taken;
  const auto it = by_user_.find(user_id);
  // With no types asked, even sessions on unknown devices stay.
  if (it == by_user_.end() || types.empty()) return taken;
  auto& sessions = it->second.sessions;
  const auto on_device = [&](const UserSession& s) {
    return s.device_type == qix::svc::user::UnknownDevice || types.contains(s.device_type);
  };
  for (auto& s : sessions) {
    if (on_device(s)) taken.push_back(std::move(s));
  }
  // The moved-from sessions still match here, because moving a session leaves its device_type enum
  // unchanged.
  std::erase_if(sessions, on_device);
  if (sessions.empty()) by_user_.erase(it);
  return taken;
}

}  // namespace ubff::devbackend
