// Every refusal of the directory, with its sub-code, the code the HTTP envelope shows and its
// texts, so that one situation always reads the same. Values in messages are identities (names,
// ids), never a password, answer or token.
#pragma once

#include <string_view>

#include "devbackend/lib/directory/fault.h"

namespace ubff::devbackend::faults {

// Users.
Fault UserNotFound();
Fault UserIdRequired();
Fault UserNameRequired();
Fault UserIdentityRequired();
Fault UserNameExists(std::string_view name);
Fault UserEmailExists(std::string_view email);
Fault UserPhoneExists(std::string_view phone);
Fault UserDisabled();
Fault PasswordRejected();
Fault WrongPassword();
Fault SamePassword();
Fault SecurityQuestionNotFound(std::string_view question_id);
Fault WrongSecurityAnswer();
Fault FieldCannotBeUpdated(std::string_view path);
Fault WrongParams(std::string_view english, std::string_view chinese);

// Organizations (the organization service's own sub-codes) and memberships (the user service's).
Fault OrganizationNotFound(std::string_view id);
Fault OrganizationNameRequired();
Fault ParentOrganizationNotFound(std::string_view pid);
Fault OrganizationNameExists(std::string_view name);
Fault OrganizationCodeExists(std::string_view code);
Fault OrgIdRequired();
Fault OrgNotFound(std::string_view id);
Fault NotAMember(std::string_view user_id, std::string_view org_id);

// Groups.
Fault GroupIdRequired();
Fault GroupNameRequired();
Fault GroupNameExists(std::string_view name);
Fault GroupNotFound();
Fault GroupCannotBeUpdated();
Fault GroupCannotBeDeleted();

// Settings and system administrators.
Fault SettingsKeyRequired();
Fault SettingsNotFound(std::string_view type, std::string_view key);
Fault SystemAdminNameRequired();
Fault SystemAdminNotFound();

// Data sources and device bindings.
Fault DatasourceIdRequired();
Fault DatasourceNotFound();
Fault OuterIdExists(std::string_view outer_id);
Fault DevSnRequired();
Fault UserIdOrNameRequired();
Fault DeviceNotBound(std::string_view dev_sn);

// Tokens.
Fault TokenEntityIdRequired();
Fault AppIdRequired();
Fault AccessTokenRequired();
Fault RefreshTokenRequired();
Fault TokenNotFound();
Fault TokenIsWrong();
Fault SessionStoreUnreachable();

}  // namespace ubff::devbackend::faults
