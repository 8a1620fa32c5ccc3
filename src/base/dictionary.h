// The system's dictionary: one function per identifier, each returning a fresh text with that
// identifier. The translations are in locales/system/; error texts and details are made of these.
#pragma once

#include "base/i18n.h"

namespace ubff::i18n {

// A function without arguments that returns a fresh localisable text.
using Dictionary = TextPtr (*)();

namespace dict {

TextPtr ServerInternalError();
TextPtr PleaseTryAgainLater();
TextPtr User();
TextPtr Name();
TextPtr NotFound();
TextPtr AlreadyExists();
TextPtr CannotBeEmpty();
TextPtr TooManyLoginFailures();
TextPtr AccountLocked();
TextPtr IsWrong();
TextPtr IsInvalid();
TextPtr Params();
TextPtr Application();
TextPtr UnAuthed();
TextPtr SSODisabled();
TextPtr SSOCodeIsInvalid();
TextPtr SSOResponseType();
TextPtr RedirectUri();
TextPtr HasNoPermission();
TextPtr TokenInvalidOrExpired();
TextPtr Or();
TextPtr Password();
TextPtr OldPasswordAndNewPassword();
TextPtr IsSame();
TextPtr File();
TextPtr Download();
TextPtr Upload();
TextPtr Import();
TextPtr Export();
TextPtr Failed();
TextPtr ContentType();
TextPtr Source();
TextPtr Verify();
TextPtr Size();
TextPtr IsExceeded();
TextPtr IsDisabled();
TextPtr Phone();
TextPtr Email();
TextPtr RequestNum();
TextPtr Conflict();
TextPtr OnIndex();
TextPtr HasSame();
TextPtr NotMatchPhoneEmail();
TextPtr RemainingAttempts();
TextPtr ID();
TextPtr PleaseInput();
TextPtr DevSn();
TextPtr Identity();
TextPtr GrantType();

}  // namespace dict
}  // namespace ubff::i18n
