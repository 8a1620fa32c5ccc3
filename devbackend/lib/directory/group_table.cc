/*
 * Keeps the groups in two maps that must change together: by_id_ owns the records and by_name_
 * leads from a name to an id. Insert, Replace and Remove update both, and FindByName goes through
 * both. An id text that is not plain digits finds nothing.
 */
#include "devbackend/lib/directory/group_table.h"

#include <utility>

#include "devbackend/lib/directory/ids.h"

namespace ubff::devbackend {

const GroupRecord* GroupTable::Find(std::string_view id) const {
  const auto key = ParseId(id);
  if (!key) return nullptr;
  const auto it = by_id_.find(*key);
  return it == by_id_.end() ? nullptr : &it->second;
}

GroupRecord* GroupTable::Find(std::string_view id) { return const_cast<GroupRecord*>(std::as_const(*this).Find(id)); }

const GroupRecord* GroupTable::FindByName(std::string_view name) const {
  const auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : &by_id_.at(it->second);
}

GroupRecord& GroupTable::Insert(qix::svc::user::Group group) {
  // value() throws when the id is not a number, before either map is touched.
  const uint64_t id = ParseId(group.id()).value();
  by_name_[group.name()] = id;
  auto& record = by_id_[id];
  record.group = std::move(group);
  return record;
}

void GroupTable::Replace(GroupRecord& record, qix::svc::user::Group updated) {
  // The old name goes first: if the name is unchanged, erasing it after the insert would drop the
  // group from by_name_. The message moves last because its name and id are read before.
  by_name_.erase(record.group.name());
  by_name_[updated.name()] = ParseId(updated.id()).value();
  record.group = std::move(updated);
}

std::optional<GroupRecord> GroupTable::Remove(std::string_view id) {
  const auto key = ParseId(id);
  if (!key) return std::nullopt;
  auto node = by_id_.extract(*key);
  if (node.empty()) return std::nullopt;
  by_name_.erase(node.mapped().group.name());
  return std::move(node.mapped());
}

void GroupTable::RemoveMember(uint64_t user) {
  for (auto& [id, record] : by_id_) record.members.erase(user);
}

void GroupTable::ForEach(const std::function<void(const GroupRecord&)>& visit) const {
  for (const auto& [id, record] : by_id_) visit(record);
}

}  // namespace ubff::devbackend
