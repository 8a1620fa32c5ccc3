// The groups with unique names, and the members of the static ones. Not locked: the directory
// state's lock guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qix/svc/user/group.pb.h"

namespace ubff::devbackend {

struct GroupRecord {
  qix::svc::user::Group group;
  std::set<uint64_t> members;  // static groups only; a dynamic group's members follow its rule
};

class GroupTable {
 public:
  const GroupRecord* Find(std::string_view id) const;
  GroupRecord* Find(std::string_view id);
  const GroupRecord* FindByName(std::string_view name) const;

  // Adds a group whose id is set and whose name was checked unique.
  GroupRecord& Insert(qix::svc::user::Group group);
  // Replaces a stored group's message (a new name checked unique).
  void Replace(GroupRecord& record, qix::svc::user::Group updated);
  std::optional<GroupRecord> Remove(std::string_view id);
  void RemoveMember(uint64_t user);

  // Every group in id order.
  void ForEach(const std::function<void(const GroupRecord&)>& visit) const;

 private:
  std::map<uint64_t, GroupRecord> by_id_;
  std::unordered_map<std::string, uint64_t> by_name_;
};

}  // namespace ubff::devbackend
