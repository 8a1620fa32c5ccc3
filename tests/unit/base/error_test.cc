/*
 * Checks how an error value becomes text for a client or a log, and how wrapping and comparison
 * treat it. A test takes a predefined error or builds one by kind, may add a detail or a wrapper,
 * and then reads the result back. Message parts are resolved only when the text is asked for, so
 * one error can answer in several languages. Calls that name no language depend on the default
 * language, which a test has to set first if it expects Chinese.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/dictionary.h"
#include "base/error_codes.h"
#include "builtin_locales.h"

namespace ubff {
namespace {

class ErrorTest : public BuiltInLocales {};

TEST_F(ErrorTest, DetailIsAppendedInTheRequestLanguageToACopy) {
  // The message, ". " and the joined detail parts make the answer: "username cannot be empty" + ".
  // " + "on index" + ":2".
  const Error detailed = errs::UserNameEmpty.WithDetail({i18n::dict::OnIndex(), i18n::New(":2")});
  EXPECT_EQ(detailed.GetMessage("en"), "username cannot be empty. on index:2");
  EXPECT_EQ(detailed.GetMessage("zh-CN"), "用户名称不能为空. 索引:2");
  EXPECT_EQ(detailed.GetErrCode(), 10004);
  // The predefined error another request returns carries no detail.
  EXPECT_EQ(errs::UserNameEmpty.GetMessage("en"), "username cannot be empty");

  EXPECT_EQ(errs::ParamsWrong.WithDetail({i18n::dict::GrantType(), i18n::dict::IsInvalid()}).GetMessage("en"),
            "param is wrong. grant type is invalid");
  EXPECT_EQ(errs::PasswordWrong.WithDetail({i18n::dict::RemainingAttempts(), std::string(":3")}).GetMessage("zh-CN"),
            "密码错误. 剩余尝试次数:3");
  // A new detail replaces the old one.
  EXPECT_EQ(detailed.WithDetail({i18n::New(":7")}).GetMessage("en"), "username cannot be empty. :7");
}

TEST_F(ErrorTest, MessageIsTheFixedTextElseTheTableText) {
  EXPECT_EQ(Error::Code(10001).GetMessage("en"), "user not found");
  // A code without a table text gives an empty message, not a failure; the separator still appears
  // once a detail is added, hence ". x" below.
  EXPECT_EQ(Error::Code(99999).GetMessage("en"), "");
  // A fixed text is used whatever language is asked for, so the table is not consulted even for a
  // known code.
  EXPECT_EQ(Error::Code(10001, "nom inconnu").GetMessage("zh-CN"), "nom inconnu");
  EXPECT_EQ(Error::Code(99999).WithDetail({std::string("x")}).GetMessage("en"), ". x");
}

TEST_F(ErrorTest, TextOfEachKind) {
  i18n::SetDefaultLanguages("zh-CN");
  EXPECT_EQ(errs::UserNotFound.Text(), "用户不存在");
  EXPECT_EQ(Error::Backend({BackendCode::Unavailable, "connection refused", {}}).Text(),
            "rpc error: code = Unavailable desc = connection refused");
  EXPECT_EQ(Error::Backend({BackendCode::DeadlineExceeded, "", {}}).Text(),
            "rpc error: code = DeadlineExceeded desc = ");
  // A status number without a name is printed as Code(n) instead of being dropped.
  EXPECT_EQ(Error::Backend({static_cast<BackendCode>(20), "odd", {}}).Text(),
            "rpc error: code = Code(20) desc = odd");
  EXPECT_EQ(Error::Plain("boom").Text(), "boom");
  EXPECT_EQ(Error::Wrap("load user", errs::UserNotFound).Text(), "load user: 用户不存在");
}

TEST_F(ErrorTest, VerboseShowsEveryField) {
  const Error detailed = errs::UserNameEmpty.WithDetail({i18n::dict::OnIndex(), i18n::New(":2")});
  EXPECT_EQ(detailed.Verbose(), "code: 10004, message: username cannot be empty, detail: on index:2");
  // The detail label stays, with nothing after it, when there is no detail.
  EXPECT_EQ(errs::UserNotFound.Verbose(), "code: 10001, message: user not found, detail: ");
  EXPECT_EQ(Error::Wrap("a", Error::Plain("b")).Verbose(), "a: b");
}

TEST_F(ErrorTest, CauseAndIsLookThroughWrapping) {
  const Error wrapped = Error::Wrap("outer", Error::Wrap("inner", errs::UserNotFound));
  ASSERT_TRUE(wrapped.IsPlain());
  ASSERT_TRUE(wrapped.Cause().IsCode());
  EXPECT_EQ(wrapped.Cause().GetErrCode(), 10001);
  EXPECT_TRUE(wrapped.Is(errs::UserNotFound));

  const Error plain = Error::Plain("x");
  // An error that wraps nothing is its own cause, returned by reference, hence the comparison of
  // addresses.
  EXPECT_EQ(&plain.Cause(), &plain);
  EXPECT_FALSE(plain.Is(errs::UserNotFound));

  // Same texts, different codes.
  EXPECT_FALSE(errs::UserNameEmpty.Is(errs::UserNameNotChangeable));
  // A detail does not count in the comparison, but a different fixed text under the same code
  // does.
  EXPECT_TRUE(errs::UserNameEmpty.WithDetail({std::string("d")}).Is(errs::UserNameEmpty));
  EXPECT_FALSE(Error::Code(10001, "other text").Is(errs::UserNotFound));
  EXPECT_FALSE(Error::Backend({BackendCode::NotFound, "", {}}).Is(errs::UserNotFound));
}

TEST_F(ErrorTest, KindSpecificAccessorsRefuseOtherKinds) {
  EXPECT_THROW((void)Error::Plain("x").GetErrCode(), std::logic_error);
  EXPECT_THROW((void)Error::Plain("x").GetMessage("en"), std::logic_error);
  EXPECT_THROW((void)errs::UserNotFound.status(), std::logic_error);
  EXPECT_EQ(Error::Backend({BackendCode::Internal, "m", {}}).status().message, "m");
}

}  // namespace
}  // namespace ubff
