// The security-settings administration route table; only the update is audited.
#include "settings/routes.h"

#include <boost/algorithm/string/join.hpp>

#include "settings/admin.h"

namespace ubff::settings {

void RegisterRoutes(app::RouteTable& t) {
  t.Get("/v2/settings/get-security-settings", "GetSecuritySettingsHandler", GetSecuritySettings);
  // The labels of the members that carry a change, in member order; an all-zero member has none.
  t.Post("/v2/settings/update-security-settings", "UpdateSecuritySettingsHandler", UpdateSecuritySettings,
         app::Audit("修改安全设置", [](const UpdateSecuritySettingsRequest& r) {
           return "修改" + boost::algorithm::join(rec::GetFieldDescIfNotNil(r.updates), ",");
         }));
  t.Post("/v2/settings/check-system-admin", "CheckSystemAdminHandler", CheckSystemAdmin);
  t.Post("/v2/settings/check-system-admin-password", "CheckSystemAdminPasswordHandler", CheckSystemAdminPassword);
}

}  // namespace ubff::settings
