// The directory's state and its nine services, as the directory owns them and the seed fills them.
#pragma once

#include <memory>

#include "devbackend/lib/directory/datasource_service.h"
#include "devbackend/lib/directory/directory_state.h"
#include "devbackend/lib/directory/group_service.h"
#include "devbackend/lib/directory/organization_service.h"
#include "devbackend/lib/directory/settings_service.h"
#include "devbackend/lib/directory/token_service.h"
#include "devbackend/lib/directory/user_group_relation_service.h"
#include "devbackend/lib/directory/user_org_relation_service.h"
#include "devbackend/lib/directory/user_service.h"
#include "devbackend/lib/directory/user_sn_relation_service.h"

namespace ubff::devbackend {

struct DirectoryServices {
  DirectoryServices(int password_hash_rounds, std::shared_ptr<redis::Client> redis)
      : state(password_hash_rounds),
        users(state),
        tokens(state, std::move(redis)),
        groups(state),
        group_members(state),
        organizations(state),
        org_members(state),
        devices(state),
        settings(state.hasher),
        datasources(state.ids) {}

  DirectoryState state;
  UserService users;
  TokenService tokens;
  GroupService groups;
  UserGroupRelationService group_members;
  OrganizationService organizations;
  UserOrganizationRelationService org_members;
  UserSnRelationService devices;
  SettingsService settings;
  DatasourceService datasources;
};

}  // namespace ubff::devbackend
