// The organization tree. Each organization keeps the ids from its root down to itself
// (`organization_path`) and its depth (`level`, 1 for a root). Not locked: the directory state's
// lock guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "devbackend/lib/directory/fault.h"
#include "qix/svc/org/organization.pb.h"

namespace ubff::devbackend {

class OrgTree {
 public:
  // Creates an organization under `pid` (a root when `pid` is empty). Names are unique among
  // siblings, codes (when given) in the whole tree.
  Outcome<const qix::svc::org::Organization*> Create(const qix::svc::org::CreateOrganizationRequest& request,
                                                     uint64_t id);
  const qix::svc::org::Organization* Find(std::string_view id) const;
  // `id` and every organization below it, parents before children.
  std::vector<uint64_t> Subtree(uint64_t id) const;
  // Every organization in id order.
  void ForEach(const std::function<void(const qix::svc::org::Organization&)>& visit) const;

 private:
  std::map<uint64_t, qix::svc::org::Organization> by_id_;
  std::map<uint64_t, std::vector<uint64_t>> children_;  // the roots are the children of 0
  std::unordered_map<std::string, uint64_t> by_code_;
};

}  // namespace ubff::devbackend
