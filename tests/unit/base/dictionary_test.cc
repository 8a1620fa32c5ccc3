// Every identifier of the system's dictionary in its three built-in languages.
#include "base/dictionary.h"

#include <gtest/gtest.h>

#include <string>

#include "builtin_locales.h"

namespace ubff {
namespace {

using namespace i18n::dict;

class Dictionary : public BuiltInLocales {};

TEST_F(Dictionary, EveryIdentifierHasItsTextInEachLanguage) {
  const struct {
    i18n::Dictionary text;
    std::string en, zh_hans, zh_hant;
  } cases[] = {
      {ServerInternalError, "server internal error", "服务器开小差啦", "伺服器開小差啦"},
      {PleaseTryAgainLater, ", please try again leater", ", 稍后再来试一试", ", 稍後再來試試"},
      {User, "user", "用户", "使用者"},
      {Name, "name", "名称", "名稱"},
      {NotFound, " not found", "不存在", "不存在"},
      {AlreadyExists, " already exists", "已存在", "已存在"},
      {CannotBeEmpty, " cannot be empty", "不能为空", "不能為空"},
      {TooManyLoginFailures, "too many login failures, ", "登录失败次数过多, ", "登入失敗次數過多, "},
      {AccountLocked, "account is locked", "账号已锁定", "帳號已鎖定"},
      {IsWrong, " is wrong", "错误", "錯誤"},
      {IsInvalid, " is invalid", "不合法", "不合法"},
      {Params, "param", "参数", "參數"},
      {Application, "application", "应用", "應用程式"},
      {UnAuthed, " is not authenticated", "认证失败", "認證失敗"},
      {SSODisabled, " is not open SSO", "未开启单点登录", "未開啟單一登入"},
      {SSOCodeIsInvalid, "SSO code is invalid", "授权码无效", "授權碼無效"},
      {SSOResponseType, "SSO response type", "授权方式", "授權方式"},
      {RedirectUri, "redirect uri", "重定向地址", "重定向地址"},
      {HasNoPermission, " has no permission", "无访问权限", "無存取權限"},
      {TokenInvalidOrExpired, "token is invalid or expired", "令牌无效或已过期", "令牌無效或已過期"},
      {Or, " or", "或", "或"},
      {Password, "password", "密码", "密碼"},
      {OldPasswordAndNewPassword, "old password and new password", "新旧密码", "新舊密碼"},
      {IsSame, " is same", "相同", "相同"},
      {File, "file", "文件", "文件"},
      {Download, " download", "下载", "下載"},
      {Upload, " upload", "上传", "上傳"},
      {Import, " import", "导入", "導入"},
      {Export, " export", "导出", "匯出"},
      {Failed, " failed", "失败", "失敗"},
      {ContentType, "Content-Type", "Content-Type", "Content-Type"},
      {Source, " source", "来源", "來源"},
      {Verify, " verify", "校验", "校驗"},
      {Size, " size", "大小", "大小"},
      {IsExceeded, " is exceeded", "超过限制", "超過限制"},
      {IsDisabled, " is disabled", "已被禁用", "已停用"},
      {Phone, "phone", "手机号", "手機號碼"},
      {Email, "email", "邮箱", "信箱"},
      {RequestNum, "request number", "请求个数", "請求個數"},
      {Conflict, " conflict", "冲突", "衝突"},
      {OnIndex, "on index", "索引", "索引"},
      {HasSame, "has same ", "存在相同的", "存在相同的"},
      {NotMatchPhoneEmail, " not match phone/email", "与手机号/邮箱不匹配", "與手機號碼/信箱不符"},
      {RemainingAttempts, "remaining attempts", "剩余尝试次数", "剩餘嘗試次數"},
      {ID, "ID", "ID", "ID"},
      {PleaseInput, "please input", "请传入", "請傳入"},
      {DevSn, "DEV_SN", "设备DEV_SN", "裝置DEV_SN"},
      {Identity, "identity", "标识", "標識"},
      {GrantType, "grant type", "授权类型", "授權類型"},
  };
  for (const auto& c : cases) {
    const auto text = c.text();
    EXPECT_EQ(text->Localized("en"), c.en) << text->String();
    EXPECT_EQ(text->Localized("zh-CN"), c.zh_hans) << text->String();
    EXPECT_EQ(text->Localized("zh-TW"), c.zh_hant) << text->String();
  }
}

}  // namespace
}  // namespace ubff
