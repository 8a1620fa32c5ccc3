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
#include "qix/svc/datasource/datasource.grpc.pb.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"
#include "qix/svc/user/user_sn_rel.grpc.pb.h"

namespace ubff::devbackend {

// Holds state and services by value in one block. The services are built from references into
// state, so the struct has to stay at one address while they are in use.
struct DirectoryServices {
  // Only the token service receives the Redis client. Settings is given just the hasher and
  // datasources just the id generator, both parts of the shared state, so new ids for data sources
  // come from the generator kept there.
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

  // Must stay the first member: members are built in declaration order and destroyed in reverse,
  // so state is ready before the first service takes it and goes after the last one.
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
