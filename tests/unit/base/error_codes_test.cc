#include "base/error_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "builtin_locales.h"

namespace ubff {
namespace {

class ErrorCodes : public BuiltInLocales {};

TEST_F(ErrorCodes, EveryPredefinedErrorHasItsCodeAndComposedTexts) {
  const struct {
    const Error& error;
    ErrorCode code;
    std::string en, zh_hans;
  } cases[] = {
      {errs::ServerInternal, 500, "server internal error, please try again leater", "服务器开小差啦, 稍后再来试一试"},
      {errs::UserNotFound, 10001, "user not found", "用户不存在"},
      {errs::LoginFailuresLocked, 10002, "too many login failures, account is locked, please try again leater", "登录失败次数过多, 账号已锁定, 稍后再来试一试"},
      {errs::UserAlreadyExists, 10003, "user already exists", "用户已存在"},
      {errs::UserNameEmpty, 10004, "username cannot be empty", "用户名称不能为空"},
      {errs::PhoneInvalid, 10005, "phone is invalid", "手机号不合法"},
      {errs::EmailInvalid, 10006, "email is invalid", "邮箱不合法"},
      {errs::UserNameNotMatchPhoneEmail, 10007, "username not match phone/email", "用户名称与手机号/邮箱不匹配"},
      {errs::UserNameNotChangeable, 10008, "username cannot be empty", "用户名称不能为空"},
      {errs::UserIdOrNameMissing, 10009, "please inputuserID orname", "请传入用户ID或名称"},
      {errs::DevSnMissing, 10010, "please inputDEV_SN", "请传入设备DEV_SN"},
      {errs::UserIdentityMissing, 10011, "please inputuseridentity", "请传入用户标识"},
      {errs::ApplicationUnauthenticated, 20001, "application is not authenticated", "应用认证失败"},
      {errs::ApplicationSSODisabled, 20002, "application is not open SSO", "应用未开启单点登录"},
      {errs::ApplicationDisabled, 20003, "application is disabled", "应用已被禁用"},
      {errs::ParamsWrong, 30001, "param is wrong", "参数错误"},
      {errs::UserUnauthenticated, 30002, "user is not authenticated", "用户认证失败"},
      {errs::SSOCodeInvalid, 30004, "SSO code is invalid", "授权码无效"},
      {errs::SSOResponseTypeInvalid, 30005, "SSO response type is invalid", "授权方式不合法"},
      {errs::RedirectUriInvalid, 30006, "redirect uri is invalid", "重定向地址不合法"},
      {errs::UserNoPermission, 30007, "user has no permission", "用户无访问权限"},
      {errs::TokenInvalid, 30008, "token is invalid or expired", "令牌无效或已过期"},
      {errs::ContentTypeInvalid, 30009, "Content-Type is invalid", "Content-Type不合法"},
      {errs::RequestNumExceeded, 30010, "request number is exceeded", "请求个数超过限制"},
      {errs::ParamsConflict, 30011, "param conflict", "参数冲突"},
      {errs::PasswordWrong, 30101, "password is wrong", "密码错误"},
      {errs::PasswordUnchanged, 30102, "old password and new password is same", "新旧密码相同"},
      {errs::PasswordInvalid, 30103, "password is invalid", "密码不合法"},
      {errs::PasswordEmpty, 30104, "password cannot be empty", "密码不能为空"},
      {errs::FileNotFound, 30201, "file not found", "文件不存在"},
      {errs::FileDownloadFailed, 30202, "file download failed", "文件下载失败"},
      {errs::FileUploadFailed, 30203, "file upload failed", "文件上传失败"},
      {errs::FileImportFailed, 30204, "file import failed", "文件导入失败"},
      {errs::FileExportFailed, 30205, "file export failed", "文件导出失败"},
      {errs::FileSourceInvalid, 30206, "file source is invalid", "文件来源不合法"},
      {errs::FileNameInvalid, 30207, "filename is invalid", "文件名称不合法"},
      {errs::FileVerifyFailed, 30209, "file verify failed", "文件校验失败"},
      {errs::FileSizeExceeded, 30210, "file size is exceeded", "文件大小超过限制"},
  };
  std::set<ErrorCode> seen;
  for (const auto& c : cases) {
    ASSERT_TRUE(c.error.IsCode());
    EXPECT_EQ(c.error.GetErrCode(), c.code);
    EXPECT_TRUE(seen.insert(c.code).second) << c.code;
    EXPECT_EQ(c.error.GetMessage("en"), c.en) << c.code;
    EXPECT_EQ(c.error.GetMessage("zh-CN"), c.zh_hans) << c.code;
  }
}

TEST_F(ErrorCodes, TraditionalChineseTextsAreComposedTheSameWay) {
  EXPECT_EQ(errs::ServerInternal.GetMessage("zh-TW"), "伺服器開小差啦, 稍後再來試試");
  EXPECT_EQ(errs::UserIdOrNameMissing.GetMessage("zh-HK"), "請傳入使用者ID或名稱");
  EXPECT_EQ(errs::FileExportFailed.GetMessage("zh-TW"), "文件匯出失敗");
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
