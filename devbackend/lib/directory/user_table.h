// The stored users with their unique identities (name, e-mail, phone) and outer ids indexed.
// Not locked: the directory state's lock guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "devbackend/lib/directory/fault.h"
#include "qix/svc/user/user.pb.h"

namespace ubff::devbackend {

struct UserRecord {
  qix::svc::user::User user;  // as answered: `password` is always empty
  std::string password_hash;  // empty: the user has no password and cannot log in
  std::map<std::string, std::string> settings;
  std::map<std::string, std::string> answer_hashes;  // security question id → hash of the answer
};

enum class IdentityKind { Id, Name, Email, Phone, OuterId, Unknown };

class UserTable {
 public:
  const UserRecord* Find(std::string_view id) const;
  UserRecord* Find(std::string_view id);
  // `Unknown` tries the value as a name, then an e-mail address, then a phone number.
  const UserRecord* FindBy(IdentityKind kind, std::string_view value) const;

  // The first of the user's name, e-mail and phone that a stored user other than `self_id` has.
  std::optional<Fault> CheckUnique(const qix::svc::user::User& user, std::string_view self_id = {}) const;

  // Adds a record whose id is set and whose identities were checked unique.
  UserRecord& Insert(UserRecord record);
  // Replaces a stored user's message (identities checked unique) and re-indexes it.
  void Replace(UserRecord& record, qix::svc::user::User updated);
  std::optional<UserRecord> Remove(std::string_view id);

  // Every user, in id order (the order of creation).
  void ForEach(const std::function<void(const UserRecord&)>& visit) const;
  size_t size() const { return by_id_.size(); }

 private:
  void Index(const qix::svc::user::User& user, uint64_t id);
  void Unindex(const qix::svc::user::User& user);

  std::map<uint64_t, UserRecord> by_id_;
  std::unordered_map<std::string, uint64_t> by_name_;
  std::unordered_map<std::string, uint64_t> by_email_;
  std::unordered_map<std::string, uint64_t> by_phone_;
  std::unordered_map<std::string, uint64_t> by_outer_id_;
};

}  // namespace ubff::devbackend
