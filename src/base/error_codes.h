// The system's error codes: the table of their texts and the predefined error of each code.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/i18n.h"

namespace ubff {

// The message of every successful answer, in every language.
inline constexpr std::string_view kSucceedMessage = "succeed";

// The text of a code: its dictionary texts joined without separator, each resolved in the
// language asked for. nullptr for a code not in the table.
i18n::TextPtr ErrorCodeText(ErrorCode code);

// The code's text in the process default language, or "未知[<code>]" for a code not in the table.
std::string ErrorCodeString(ErrorCode code);

// One error per code of the table, without fixed message or detail. Never changed: attach a
// detail to a copy with WithDetail.
namespace errs {

extern const Error ServerInternal;              // 500
extern const Error UserNotFound;                // 10001
extern const Error LoginFailuresLocked;         // 10002
extern const Error UserAlreadyExists;           // 10003
extern const Error UserNameEmpty;               // 10004
extern const Error PhoneInvalid;                // 10005
extern const Error EmailInvalid;                // 10006
extern const Error UserNameNotMatchPhoneEmail;  // 10007
extern const Error UserNameNotChangeable;       // 10008
extern const Error UserIdOrNameMissing;         // 10009
extern const Error DevSnMissing;                // 10010
extern const Error UserIdentityMissing;         // 10011
extern const Error ApplicationUnauthenticated;  // 20001
extern const Error ApplicationSSODisabled;      // 20002
extern const Error ApplicationDisabled;         // 20003
extern const Error ParamsWrong;                 // 30001
extern const Error UserUnauthenticated;         // 30002
extern const Error SSOCodeInvalid;              // 30004
extern const Error SSOResponseTypeInvalid;      // 30005
extern const Error RedirectUriInvalid;          // 30006
extern const Error UserNoPermission;            // 30007
extern const Error TokenInvalid;                // 30008
extern const Error ContentTypeInvalid;          // 30009
extern const Error RequestNumExceeded;          // 30010
extern const Error ParamsConflict;              // 30011
extern const Error PasswordWrong;               // 30101
extern const Error PasswordUnchanged;           // 30102
extern const Error PasswordInvalid;             // 30103
extern const Error PasswordEmpty;               // 30104
extern const Error FileNotFound;                // 30201
extern const Error FileDownloadFailed;          // 30202
extern const Error FileUploadFailed;            // 30203
extern const Error FileImportFailed;            // 30204
extern const Error FileExportFailed;            // 30205
extern const Error FileSourceInvalid;           // 30206
extern const Error FileNameInvalid;             // 30207
extern const Error FileVerifyFailed;            // 30209
extern const Error FileSizeExceeded;            // 30210

}  // namespace errs

}  // namespace ubff
