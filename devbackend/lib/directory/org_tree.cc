/*
 * Builds and searches a tree held in three maps: by_id_ owns the organizations, children_ lists
 * child ids in creation order, and by_code_ records the codes in use. Create makes its refusals
 * before it enters the organization anywhere, then derives path, level and full name from the
 * parent. Subtree walks children_ alone.
 */
#include "devbackend/lib/directory/org_tree.h"

#include <boost/algorithm/string/join.hpp>

#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/ids.h"
#include "devbackend/lib/directory/now.h"

namespace ubff::devbackend {

using qix::svc::org::Organization;

Outcome<const Organization*> OrgTree::Create(const qix::svc::org::CreateOrganizationRequest& request, uint64_t id) {
  if (request.name().empty()) return Refuse(faults::OrganizationNameRequired());
  uint64_t parent_id = 0;
  const Organization* parent = nullptr;
  if (!request.pid().empty()) {
    parent = Find(request.pid());
    if (parent == nullptr) return Refuse(faults::ParentOrganizationNotFound(request.pid()));
    parent_id = *ParseId(request.pid());
  }
  auto& siblings = children_[parent_id];
  for (const uint64_t sibling : siblings) {
    if (by_id_.at(sibling).name() == request.name()) return Refuse(faults::OrganizationNameExists(request.name()));
  }
  if (!request.code().empty() && by_code_.contains(request.code())) {
    return Refuse(faults::OrganizationCodeExists(request.code()));
  }

  Organization org;
  org.set_id(std::to_string(id));
  org.set_name(request.name());
  org.set_description(request.description());
  org.set_pid(request.pid());
  *org.mutable_extension() = request.extension();
  org.set_user_pool_id(request.user_pool_id());
  org.set_create_by(request.create_by());
  org.set_code(request.code());
  org.set_is_enabled(true);
  // Counted before the id is appended, so the first child gets 0 and the second 1.
  org.set_display_order(static_cast<int64_t>(siblings.size()));
  std::vector<std::string> names;
  if (parent != nullptr) {
    *org.mutable_organization_path() = parent->organization_path();
    // Takes the plain names along the path, not the ancestors' full_name: C under B under A gets
    // level 3 and "A/B/C", even if B was created with a full name of its own.
    for (const auto& ancestor : parent->organization_path()) names.push_back(Find(ancestor)->name());
  }
  org.add_organization_path(org.id());
  names.push_back(org.name());
  org.set_level(org.organization_path_size());
  org.set_full_name(request.full_name().empty() ? boost::algorithm::join(names, "/") : request.full_name());
  *org.mutable_create_time() = Now();
  *org.mutable_update_time() = org.create_time();

  siblings.push_back(id);
  if (!org.code().empty()) by_code_.emplace(org.code(), id);
  return &(by_id_[id] = std::move(org));
}

const Organization* OrgTree::Find(std::string_view id) const {
  const auto key = ParseId(id);
  if (!key) return nullptr;
  const auto it = by_id_.find(*key);
  return it == by_id_.end() ? nullptr : &it->second;
}

std::vector<uint64_t> OrgTree::Subtree(uint64_t id) const {
  std::vector<uint64_t> out{id};
  // The output doubles as the work queue: with 2 and 3 under 1, and 4 under 2, the result is 1, 2,
  // 3, 4. An index is used because the insert may move the vector's storage. An unknown id gives
  // back just that id.
  for (size_t i = 0; i < out.size(); ++i) {
    if (const auto it = children_.find(out[i]); it != children_.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
  }
  return out;
}

void OrgTree::ForEach(const std::function<void(const Organization&)>& visit) const {
  for (const auto& [id, org] : by_id_) visit(org);
}

}  // namespace ubff::devbackend
