// Fills the directory from the seed file. Sections (each optional):
//
//   settings:       overrides of the "Security" settings, by key (allowed_origins, cookie_settings,
//                   captcha_settings, login_settings, register_settings); a mapping is merged into
//                   the stored value member by member, allowed_origins is a string
//   admins:         system administrators: name, password
//   datasources:    data sources in the DataSource message's form
//   organizations:  a tree: name, code, description, full_name, extension, children
//   users:          users in the User message's form (password in clear: it is hashed here), plus
//                   organizations (name: a unique name or a path "Root/Child", primary, leader) and
//                   settings (key: value)
//   groups:         groups in the Group message's form (group_type Static or Dynamic, a dynamic
//                   group's rule as GroupService takes it), plus members (user names) for static ones
//
// Everything goes through the services' own calls, so seeded data obeys the same rules.
#pragma once

#include <yaml-cpp/yaml.h>

#include "devbackend/lib/directory/directory_services.h"

namespace ubff::devbackend {

// Throws std::runtime_error naming the entry at fault.
void SeedDirectory(DirectoryServices& services, const YAML::Node& seed);

}  // namespace ubff::devbackend
