#include "base/error_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "builtin_locales.h"

namespace ubff {
namespace {

class ErrorCodes : public BuiltInLocales {};

// The predefined errors and the table name the same codes, each once: whatever a route answers
// with one of them has its text. The texts themselves are whole in every language because the
// table composes them of dictionary texts only (see dictionary_test.cc).
TEST_F(ErrorCodes, ThePredefinedErrorsAndTheTableNameTheSameCodesEachOnce) {
  const Error* const predefined[] = {
      &errs::ServerInternal, &errs::UserNotFound, &errs::LoginFailuresLocked, &errs::UserAlreadyExists,
      &errs::UserNameEmpty, &errs::PhoneInvalid, &errs::EmailInvalid, &errs::UserNameNotMatchPhoneEmail,
      &errs::UserNameNotChangeable, &errs::UserIdOrNameMissing, &errs::DevSnMissing, &errs::UserIdentityMissing,
      &errs::ApplicationUnauthenticated, &errs::ApplicationSSODisabled, &errs::ApplicationDisabled, &errs::ParamsWrong,
      &errs::UserUnauthenticated, &errs::SSOCodeInvalid, &errs::SSOResponseTypeInvalid, &errs::RedirectUriInvalid,
      &errs::UserNoPermission, &errs::TokenInvalid, &errs::ContentTypeInvalid, &errs::RequestNumExceeded,
      &errs::ParamsConflict, &errs::PasswordWrong, &errs::PasswordUnchanged, &errs::PasswordInvalid,
      &errs::PasswordEmpty, &errs::FileNotFound, &errs::FileDownloadFailed, &errs::FileUploadFailed,
      &errs::FileImportFailed, &errs::FileExportFailed, &errs::FileSourceInvalid, &errs::FileNameInvalid,
      &errs::FileVerifyFailed, &errs::FileSizeExceeded,
  };
  std::set<ErrorCode> codes;
  for (const Error* e : predefined) {
    ASSERT_TRUE(e->IsCode());
    EXPECT_TRUE(codes.insert(e->GetErrCode()).second) << e->GetErrCode() << " is predefined twice";
  }
  std::set<ErrorCode> table;
  for (ErrorCode code = 0; code < 100000; ++code)
    if (ErrorCodeText(code)) table.insert(code);
  EXPECT_EQ(table, codes);
}

// A few answers as clients read them, pinned: each language, and the compositions whose spaces and
// punctuation come from the texts.
TEST_F(ErrorCodes, PinnedWireTexts) {
  const struct {
    const Error& error;
    const char* language;
    std::string text;
  } cases[] = {
      {errs::ServerInternal, "en", "server internal error, please try again leater"},
      {errs::ServerInternal, "zh-TW", "伺服器開小差啦, 稍後再來試試"},
      {errs::LoginFailuresLocked, "zh-CN", "登录失败次数过多, 账号已锁定, 稍后再来试一试"},
      {errs::UserIdOrNameMissing, "en", "please inputuserID orname"},
      {errs::UserIdOrNameMissing, "zh-HK", "請傳入使用者ID或名稱"},
      {errs::UserNameNotMatchPhoneEmail, "en", "username not match phone/email"},
      {errs::ContentTypeInvalid, "zh-CN", "Content-Type不合法"},
      {errs::FileExportFailed, "zh-TW", "文件匯出失敗"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.GetMessage(c.language), c.text) << c.error.GetErrCode() << " " << c.language;
}

TEST_F(ErrorCodes, StringIsTheTextInTheDefaultLanguageOrUnknown) {
  EXPECT_EQ(ErrorCodeString(12345), "未知[12345]");
  EXPECT_EQ(ErrorCodeString(30003), "未知[30003]");
  EXPECT_EQ(ErrorCodeString(10001), "user not found");
  i18n::SetDefaultLanguages("zh-CN");
  EXPECT_EQ(ErrorCodeString(10001), "用户不存在");
  EXPECT_EQ(ErrorCodeString(-1), "未知[-1]");
}

}  // namespace
}  // namespace ubff
