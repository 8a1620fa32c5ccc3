// What export workbooks show: per category the titles of the one sheet, and per record its row
// (enum values by name, times as UTC date-times with a missing time at the epoch, structured
// attributes in their one-line text form or "<nil>").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bulk/excel/types.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/org/organization.pb.h"
#include "qix/svc/user/user.pb.h"

namespace ubff::bulk {

// The title row of a category's export sheet: none for "user_permission" (and for a category
// without an export).
const std::vector<std::string>& ExportTitles(std::string_view category);

// `org_codes`: the codes of the user's organizations, joined by ",".
excel::Row UserRow(const qix::svc::user::User& user, std::string org_codes);
excel::Row OrganizationRow(const qix::svc::org::Organization& org);
excel::Row AuditLogRow(const qix::svc::audit_log::AuditLog& log);

}  // namespace ubff::bulk
