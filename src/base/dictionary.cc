/*
 * Defines the dictionary as one-line functions, each passing Message an identifier spelled exactly
 * like the function. Code that needs a text therefore names a function the compiler can check, and
 * the string itself is written in this one place. The functions take no arguments, so each of them
 * fits the Dictionary pointer type and can be handed around as a value.
 */
#include "base/dictionary.h"

namespace ubff::i18n::dict {

// The compiler checks the function's name but not the string inside, so a misspelt string still
// builds. A new entry needs its declaration in the header, its definition here and its
// translations under the same identifier.
TextPtr ServerInternalError() { return Message("ServerInternalError"); }
TextPtr PleaseTryAgainLater() { return Message("PleaseTryAgainLater"); }
TextPtr User() { return Message("User"); }
TextPtr Name() { return Message("Name"); }
TextPtr NotFound() { return Message("NotFound"); }
TextPtr AlreadyExists() { return Message("AlreadyExists"); }
TextPtr CannotBeEmpty() { return Message("CannotBeEmpty"); }
TextPtr TooManyLoginFailures() { return Message("TooManyLoginFailures"); }
TextPtr AccountLocked() { return Message("AccountLocked"); }
TextPtr IsWrong() { return Message("IsWrong"); }
TextPtr IsInvalid() { return Message("IsInvalid"); }
TextPtr Params() { return Message("Params"); }
TextPtr Application() { return Message("Application"); }
TextPtr UnAuthed() { return Message("UnAuthed"); }
TextPtr SSODisabled() { return Message("SSODisabled"); }
TextPtr SSOCodeIsInvalid() { return Message("SSOCodeIsInvalid"); }
TextPtr SSOResponseType() { return Message("SSOResponseType"); }
TextPtr RedirectUri() { return Message("RedirectUri"); }
TextPtr HasNoPermission() { return Message("HasNoPermission"); }
TextPtr TokenInvalidOrExpired() { return Message("TokenInvalidOrExpired"); }
// Many entries are single words or short phrases, such as User, Or and IsSame, and not whole
// sentences. Changing what one of them says affects every text that is put together with it.
TextPtr Or() { return Message("Or"); }
TextPtr Password() { return Message("Password"); }
TextPtr OldPasswordAndNewPassword() { return Message("OldPasswordAndNewPassword"); }
TextPtr IsSame() { return Message("IsSame"); }
TextPtr File() { return Message("File"); }
TextPtr Download() { return Message("Download"); }
TextPtr Upload() { return Message("Upload"); }
TextPtr Import() { return Message("Import"); }
TextPtr Export() { return Message("Export"); }
TextPtr Failed() { return Message("Failed"); }
TextPtr ContentType() { return Message("ContentType"); }
TextPtr Source() { return Message("Source"); }
TextPtr Verify() { return Message("Verify"); }
TextPtr Size() { return Message("Size"); }
TextPtr IsExceeded() { return Message("IsExceeded"); }
TextPtr IsDisabled() { return Message("IsDisabled"); }
TextPtr Phone() { return Message("Phone"); }
TextPtr Email() { return Message("Email"); }
TextPtr RequestNum() { return Message("RequestNum"); }
TextPtr Conflict() { return Message("Conflict"); }
TextPtr OnIndex() { return Message("OnIndex"); }
TextPtr HasSame() { return Message("HasSame"); }
TextPtr NotMatchPhoneEmail() { return Message("NotMatchPhoneEmail"); }
TextPtr RemainingAttempts() { return Message("RemainingAttempts"); }
// Capitals are part of the identifier: "ID" here and "DevSn" below follow no common pattern, so
// copy them exactly.
TextPtr ID() { return Message("ID"); }
TextPtr PleaseInput() { return Message("PleaseInput"); }
TextPtr DevSn() { return Message("DevSn"); }
TextPtr Identity() { return Message("Identity"); }
TextPtr GrantType() { return Message("GrantType"); }

}  // namespace ubff::i18n::dict
