/*
 * Stores user records in a map ordered by numeric id, with hash indexes leading from name, e-mail,
 * phone and outer id to that id. A lookup by value goes through an index first and then to the
 * map, so both sides must change together: Insert and Replace re-index, Remove unindexes.
 * CheckUnique has to pass before Insert or Replace, because Index overwrites an existing entry
 * without asking.
 */
#include "devbackend/lib/directory/user_table.h"

#include <utility>

#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/ids.h"

namespace ubff::devbackend {
namespace {

using qix::svc::user::User;

// An empty key finds nothing, so two users without an e-mail address do not clash in CheckUnique.
std::optional<uint64_t> Lookup(const std::unordered_map<std::string, uint64_t>& index, std::string_view key) {
  if (key.empty()) return std::nullopt;
  const auto it = index.find(std::string(key));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// Whether `key` belongs to a user other than `self`.
bool TakenByOther(const std::unordered_map<std::string, uint64_t>& index, std::string_view key,
                  std::optional<uint64_t> self) {
  const auto owner = Lookup(index, key);
  // Without a self id, `self` is empty and differs from any owner, so a new user clashes with
  // whoever holds the key. With self 7, an entry owned by 7 is no clash.
  return owner && owner != self;
}

}  // namespace

const UserRecord* UserTable::Find(std::string_view id) const {
  const auto key = ParseId(id);
  if (!key) return nullptr;
  const auto it = by_id_.find(*key);
  return it == by_id_.end() ? nullptr : &it->second;
}

// The cast is sound because this overload runs on a non-const table, whose records are not const
// either.
UserRecord* UserTable::Find(std::string_view id) { return const_cast<UserRecord*>(std::as_const(*this).Find(id)); }

const UserRecord* UserTable::FindBy(IdentityKind kind, std::string_view value) const {
  std::optional<uint64_t> id;
  switch (kind) {
    case IdentityKind::Id:
      return Find(value);
    case IdentityKind::Name:
      id = Lookup(by_name_, value);
      break;
    case IdentityKind::Email:
      id = Lookup(by_email_, value);
      break;
    case IdentityKind::Phone:
      id = Lookup(by_phone_, value);
      break;
    case IdentityKind::OuterId:
      id = Lookup(by_outer_id_, value);
      break;
    case IdentityKind::Unknown:
      // The first index that knows the value wins, so one user's name beats another's identical
      // e-mail. Outer ids are not tried.
      for (const auto* index : {&by_name_, &by_email_, &by_phone_}) {
        if ((id = Lookup(*index, value))) break;
      }
      break;
  }
  // at() throws if an index names an id that the map lacks, so this relies on Index and Unindex
  // keeping the two in step.
  return id ? &by_id_.at(*id) : nullptr;
}

std::optional<Fault> UserTable::CheckUnique(const User& user, std::string_view self_id) const {
  const auto self = ParseId(self_id);
  if (TakenByOther(by_name_, user.name(), self)) return faults::UserNameExists(user.name());
  if (TakenByOther(by_email_, user.email(), self)) return faults::UserEmailExists(user.email());
  if (TakenByOther(by_phone_, user.phone(), self)) return faults::UserPhoneExists(user.phone());
  return std::nullopt;
}

UserRecord& UserTable::Insert(UserRecord record) {
  // value() throws on an id that does not parse, before an index or the map has been touched.
  const uint64_t id = ParseId(record.user.id()).value();
  Index(record.user, id);
  return by_id_.insert_or_assign(id, std::move(record)).first->second;
}

void UserTable::Replace(UserRecord& record, User updated) {
  // The old keys must go while the record still holds the old message; after the move they could
  // no longer be found.
  Unindex(record.user);
  record.user = std::move(updated);
  Index(record.user, ParseId(record.user.id()).value());
}

std::optional<UserRecord> UserTable::Remove(std::string_view id) {
  const auto key = ParseId(id);
  if (!key) return std::nullopt;
  // Extracting the node takes the user out of the map yet keeps the record alive, so Unindex can
  // still read its keys before it is moved to the caller.
  auto node = by_id_.extract(*key);
  if (node.empty()) return std::nullopt;
  Unindex(node.mapped().user);
  return std::move(node.mapped());
}

void UserTable::ForEach(const std::function<void(const UserRecord&)>& visit) const {
  for (const auto& [id, record] : by_id_) visit(record);
}

void UserTable::Index(const User& user, uint64_t id) {
  by_name_[user.name()] = id;
  if (!user.email().empty()) by_email_[user.email()] = id;
  if (!user.phone().empty()) by_phone_[user.phone()] = id;
  for (const auto& outer : user.ext().outer_ids()) {
    // A later user with the same outer id takes the entry over, and lookups then lead to that
    // user.
    if (!outer.empty()) by_outer_id_[outer] = id;
  }
}

void UserTable::Unindex(const User& user) {
  const auto id = ParseId(user.id());
  // Outer ids need not be unique: an entry another user took over stays.
  auto erase = [&](std::unordered_map<std::string, uint64_t>& index, const std::string& key) {
    if (const auto it = index.find(key); it != index.end() && it->second == id) index.erase(it);
  };
  erase(by_name_, user.name());
  erase(by_email_, user.email());
  erase(by_phone_, user.phone());
  for (const auto& outer : user.ext().outer_ids()) erase(by_outer_id_, outer);
}

}  // namespace ubff::devbackend
