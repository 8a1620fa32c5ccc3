/*
 * Turns error codes into localisable texts and supplies one ready-made error value per code. The
 * table is built on the first lookup, and the public functions read it directly or through
 * ErrorCodeText. It holds texts rather than finished strings: a combined text resolves its parts
 * at each Localized call, so one row can serve requests in different languages. The constants are
 * matched to the table by hand, so a new code needs a row here, a constant below and a declaration
 * in the header.
 */
#include "base/error_codes.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/error_code_list.h"

#include "base/dictionary.h"

namespace ubff {
namespace {

using namespace i18n::dict;

// A row as written in the source, needed only while the table is built. The elements of texts are
// called to obtain the actual texts.
struct Entry {
  ErrorCode code;
  std::vector<i18n::Dictionary> texts;
};

// Code -> its dictionary texts, in order. Spaces and punctuation come from the texts themselves.
const std::unordered_map<ErrorCode, i18n::TextPtr>& Table() {
  // A function-local static is initialised once, on the first call, and C++ makes concurrent first
  // calls wait for it. The map is const afterwards, so lookups need no lock.
  static const auto table = [] {
    const Entry entries[] = {
        {500, {ServerInternalError, PleaseTryAgainLater}},
        {10001, {User, NotFound}},
        {10002, {TooManyLoginFailures, AccountLocked, PleaseTryAgainLater}},
        {10003, {User, AlreadyExists}},
        {10004, {User, Name, CannotBeEmpty}},
        {10005, {Phone, IsInvalid}},
        {10006, {Email, IsInvalid}},
        {10007, {User, Name, NotMatchPhoneEmail}},
        {10008, {User, Name, CannotBeEmpty}},
        {10009, {PleaseInput, User, ID, Or, Name}},
        {10010, {PleaseInput, DevSn}},
        {10011, {PleaseInput, User, Identity}},
        {20001, {Application, UnAuthed}},
        {20002, {Application, SSODisabled}},
        {20003, {Application, IsDisabled}},
        {30001, {Params, IsWrong}},
        {30002, {User, UnAuthed}},
        {30004, {SSOCodeIsInvalid}},
        {30005, {SSOResponseType, IsInvalid}},
        {30006, {RedirectUri, IsInvalid}},
        {30007, {User, HasNoPermission}},
        {30008, {TokenInvalidOrExpired}},
        {30009, {ContentType, IsInvalid}},
        {30010, {RequestNum, IsExceeded}},
        {30011, {Params, Conflict}},
        {30101, {Password, IsWrong}},
        {30102, {OldPasswordAndNewPassword, IsSame}},
        {30103, {Password, IsInvalid}},
        {30104, {Password, CannotBeEmpty}},
        {30201, {File, NotFound}},
        {30202, {File, Download, Failed}},
        {30203, {File, Upload, Failed}},
        {30204, {File, Import, Failed}},
        {30205, {File, Export, Failed}},
        {30206, {File, Source, IsInvalid}},
        {30207, {File, Name, IsInvalid}},
        {30209, {File, Verify, Failed}},
        {30210, {File, Size, IsExceeded}},
    };
    std::unordered_map<ErrorCode, i18n::TextPtr> t;
    for (const auto& [code, texts] : entries) {
      std::vector<i18n::Part> parts;
      // The order of the parts is the order in which the text reads: 30210 gives File, then Size,
      // then IsExceeded. No language is chosen yet.
      for (const auto text : texts) parts.emplace_back(text());
      // If a code were listed twice, emplace would keep the first row and silently drop the later
      // one, so codes must stay distinct.
      t.emplace(code, i18n::Combined(std::move(parts)));
    }
    return t;
  }();
  return table;
}

}  // namespace

// The caller shares ownership of the table's own const text, so a lookup builds nothing.
// ErrorCodeString relies on the nullptr to detect an unknown code.
i18n::TextPtr ErrorCodeText(ErrorCode code) {
  const auto& table = Table();
  const auto it = table.find(code);
  return it == table.end() ? nullptr : it->second;
}

std::vector<ErrorCode> ErrorCodes() {
  std::vector<ErrorCode> codes;
  for (const auto& [code, text] : Table()) codes.push_back(code);
  // The map is unordered, so the ascending order the header promises comes from this sort.
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::string ErrorCodeString(ErrorCode code) {
  // The empty Accept-Language value selects the process default language. A code without a row,
  // such as 30003, falls through and yields 未知[30003].
  if (const auto text = ErrorCodeText(code)) return text->Localized("");
  return fmt::format("未知[{}]", code);
}

namespace errs {

// These constants are initialised in the order written here, but in no guaranteed order relative
// to static objects of other source files, whose initialisers must not depend on them.
const Error ServerInternal = Error::Code(500);
const Error UserNotFound = Error::Code(10001);
const Error LoginFailuresLocked = Error::Code(10002);
const Error UserAlreadyExists = Error::Code(10003);
const Error UserNameEmpty = Error::Code(10004);
const Error PhoneInvalid = Error::Code(10005);
const Error EmailInvalid = Error::Code(10006);
const Error UserNameNotMatchPhoneEmail = Error::Code(10007);
const Error UserNameNotChangeable = Error::Code(10008);
const Error UserIdOrNameMissing = Error::Code(10009);
const Error DevSnMissing = Error::Code(10010);
const Error UserIdentityMissing = Error::Code(10011);
const Error ApplicationUnauthenticated = Error::Code(20001);
const Error ApplicationSSODisabled = Error::Code(20002);
const Error ApplicationDisabled = Error::Code(20003);
const Error ParamsWrong = Error::Code(30001);
const Error UserUnauthenticated = Error::Code(30002);
const Error SSOCodeInvalid = Error::Code(30004);
const Error SSOResponseTypeInvalid = Error::Code(30005);
const Error RedirectUriInvalid = Error::Code(30006);
const Error UserNoPermission = Error::Code(30007);
const Error TokenInvalid = Error::Code(30008);
const Error ContentTypeInvalid = Error::Code(30009);
const Error RequestNumExceeded = Error::Code(30010);
const Error ParamsConflict = Error::Code(30011);
const Error PasswordWrong = Error::Code(30101);
const Error PasswordUnchanged = Error::Code(30102);
const Error PasswordInvalid = Error::Code(30103);
const Error PasswordEmpty = Error::Code(30104);
const Error FileNotFound = Error::Code(30201);
const Error FileDownloadFailed = Error::Code(30202);
const Error FileUploadFailed = Error::Code(30203);
const Error FileImportFailed = Error::Code(30204);
const Error FileExportFailed = Error::Code(30205);
const Error FileSourceInvalid = Error::Code(30206);
const Error FileNameInvalid = Error::Code(30207);
const Error FileVerifyFailed = Error::Code(30209);
const Error FileSizeExceeded = Error::Code(30210);

}  // namespace errs

}  // namespace ubff
