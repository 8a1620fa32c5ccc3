// The device-binding route table. The audit texts name the user as the request did: a request
// naming the user only by id gives a text that begins with the binding.
#include "devices/routes.h"

#include "devices/bindings.h"

namespace ubff::devices {

void RegisterRoutes(app::RouteTable& t) {
  t.Post("/v2/user/user_sn_relation/list-user-sn-relations", "ListUserSnRelationsHandler", ListUserSnRelations);
  t.Post("/v2/user/user_sn_relation/add-user-sn-relation", "AddUserSnRelationHandler", AddUserSnRelation,
         app::Audit("绑定终端设备", [](const AddUserSnRelationRequest& r) {
           return r.relation.username + "绑定设备" + r.relation.dev_sn + " " + r.relation.sn;
         }));
  t.Post("/v2/user/user_sn_relation/remove-user-sn-relation", "RemoveUserSnRelationHandler", RemoveUserSnRelation,
         app::Audit("解绑终端设备", [](const RemoveUserSnRelationRequest& r) { return r.username + "解绑设备" + r.dev_sn; }));
}

}  // namespace ubff::devices
