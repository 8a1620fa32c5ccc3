/*
 * Checks how a text made from an identifier, or from several joined parts, is turned into a string
 * for an Accept-Language value. The header value is parsed into languages, the best loaded one is
 * chosen, and each part is looked up there, with a plain text made from the identifier as the last
 * resort. The loaded languages and the default language are shared by the whole process, so tests
 * that resolve translations run on a fixture. A text object holds no language of its own and may
 * be resolved again after the default changes.
 */
#include "base/i18n.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/dictionary.h"
#include "builtin_locales.h"

namespace ubff {
namespace {

// Each ASCII capital starts a new word, so "ID" falls apart into "i d". No space is put before a
// capital at the very start, and bytes of other scripts pass through unchanged.
TEST(CamelCase2Sentence, LowersAndSplitsAtAsciiCapitals) {
  const struct {
    std::string id, sentence;
  } cases[] = {
      {"ID", "i d"},
      {"ServerInternalError", "server internal error"},
      {"DevSn", "dev sn"},
      {"userName", "user name"},
      {"名称Name", "名称 name"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::CamelCase2Sentence(c.id), c.sentence) << c.id;
}

TEST(TextString, FallsBackFromDefaultTextToSentenceToId) {
  // An identifier that starts in lower case is returned as it is; only one that starts with a
  // capital becomes a sentence. A default text wins over both.
  EXPECT_EQ(i18n::Message("userName")->String(), "userName");
  EXPECT_EQ(i18n::Message("PleaseTryAgainLater")->String(), "please try again later");
  EXPECT_EQ(i18n::Message("PleaseTryAgainLater", {.default_text = "later"})->String(), "later");
  EXPECT_EQ(i18n::New(":2")->String(), ":2");
  EXPECT_EQ(i18n::Combined({i18n::dict::User(), std::string(":"), i18n::New("x")})->String(), "user:x");
}

class TextResolution : public BuiltInLocales {};

TEST_F(TextResolution, ComposedTextFollowsAcceptLanguage) {
  // The configured default differs from the bundle default, English, so the table can tell an
  // empty header (Chinese) from one that names no usable language (English).
  i18n::SetDefaultLanguages("zh-CN");
  // Combined puts nothing between its parts: the space in "user not found" belongs to the English
  // text, and the Chinese texts have none.
  const auto text = i18n::Combined({i18n::dict::User(), i18n::dict::NotFound()});
  const struct {
    std::string accept_language, text;
  } cases[] = {
      {"", "用户不存在"},  // the configured default
      {"zh-CN", "用户不存在"},
      {"zh", "用户不存在"},
      {"zh_CN", "用户不存在"},
      {"zh-TW", "使用者不存在"},
      {"zh-HK", "使用者不存在"},
      {"en", "user not found"},
      {"en-US", "user not found"},
      {"fr", "user not found"},  // no French file: English, the bundle default
      {"zh-TW,zh;q=0.9,en;q=0.8", "使用者不存在"},
      {"en;q=0.5, zh-TW", "使用者不存在"},
      {"fr,zh-CN;q=0.5", "用户不存在"},
      {"zh-CN;q=0,en", "user not found"},
      // Values that cannot be parsed give no languages, hence English, not the configured default.
      {"!!!", "user not found"},
      {"zh-CN;q=abc", "user not found"},
      {"zh-CN,%%", "user not found"},
      {"zh-CN;q=nan", "user not found"},
      {"zh-CN;q=inf", "user not found"},
      {" , ,", "user not found"},
      {"*", "user not found"},
  };
  // An entry without q counts as 1, so "en;q=0.5, zh-TW" picks zh-TW although it comes second. A q
  // of 0 rules a language out, and one malformed entry voids the whole value: "zh-CN,%%" gives
  // English.
  for (const auto& c : cases) {
    EXPECT_EQ(text->Localized(c.accept_language), c.text) << '"' << c.accept_language << '"';
    // A second resolution comes from the cache and must agree.
    EXPECT_EQ(text->Localized(c.accept_language), c.text) << '"' << c.accept_language << '"';
  }
}

TEST_F(TextResolution, DefaultLanguageIsEnglishUntilSetAndAfterInit) {
  // The text is built once and resolved after every change below, so a result kept from an earlier
  // default would show up as a wrong answer.
  const auto text = i18n::Combined({i18n::dict::User(), i18n::dict::NotFound()});
  EXPECT_EQ(text->Localized(""), "user not found");
  i18n::SetDefaultLanguages("zh-TW");
  EXPECT_EQ(text->Localized(""), "使用者不存在");
  i18n::SetDefaultLanguages("zh-CN");
  EXPECT_EQ(text->Localized(""), "用户不存在");
  // A default that cannot be parsed does not leave the previous one in force; the answer drops
  // back to English.
  i18n::SetDefaultLanguages("not a tag!");
  EXPECT_EQ(text->Localized(""), "user not found");
  i18n::SetDefaultLanguages("zh-CN");
  i18n::Init("/nonexistent/ubff-test-languages");
  EXPECT_EQ(text->Localized(""), "user not found");
}

TEST_F(TextResolution, MissingTranslationGivesPlainTextNotAnotherLanguage) {
  EXPECT_EQ(i18n::Message("NoSuchText")->Localized("zh-CN"), "no such text");
  EXPECT_EQ(i18n::Message("noSuchText")->Localized("en"), "noSuchText");
  // New resolves to a translation only when one has its identifier.
  EXPECT_EQ(i18n::New(":2")->Localized("zh-CN"), ":2");
  EXPECT_EQ(i18n::New("User")->Localized("zh-CN"), "用户");
}

TEST_F(TextResolution, TemplatesTakeDataAndPluralForms) {
  using i18n::Message;
  // The count both selects the plural form and is printed in the text: 1 takes "character", while
  // 5 and 2.5 take "characters". Whole numbers print without a decimal part.
  const auto too_long = [](double n) { return Message("TooLong", {.plural_count = n}); };
  EXPECT_EQ(too_long(1)->Localized("en"), "too long, can not more than 1 character");
  EXPECT_EQ(too_long(5)->Localized("en"), "too long, can not more than 5 characters");
  EXPECT_EQ(too_long(2.5)->Localized("en"), "too long, can not more than 2.5 characters");
  EXPECT_EQ(too_long(1)->Localized("zh-CN"), "太长了，不能超过1个字符");

  const auto sub_code = Message("ServerInternalErrorWithSubCode", {.template_data = {{"code", int64_t{42}}}});
  EXPECT_EQ(sub_code->Localized("en"), "server internal error: code = 42");
  EXPECT_EQ(sub_code->Localized("zh-CN"), "服务内部错误：错误码 = 42");

  // A text as template value resolves in the same language.
  const auto done = Message("InitializedDone", {.template_data = {{"Name", i18n::dict::User()}}});
  EXPECT_EQ(done->Localized("en"), "user initialized done");
  EXPECT_EQ(done->Localized("zh-TW"), "使用者 初始化完成");

  // A template naming a value that is not given fails: the plain text is shown.
  EXPECT_EQ(Message("ServerInternalErrorWithSubCode")->Localized("en"), "server internal error with sub code");
}

// Texts made elsewhere receive the Accept-Language value itself.
TEST_F(TextResolution, CombinedHandsForeignTextsTheLanguageValue) {
  // A text type defined outside the library, which shows exactly what argument it was handed.
  struct Echo : i18n::Text {
    std::string Localized(std::string_view accept_language) const override {
      return "[" + std::string(accept_language) + "]";
    }
    std::string String() const override { return "echo"; }
  };
  const auto text = i18n::Combined({i18n::dict::User(), std::make_shared<const Echo>()});
  EXPECT_EQ(text->Localized("zh-CN"), "用户[zh-CN]");
  EXPECT_EQ(text->String(), "userecho");
}

// Many threads with many distinct values: the language cache fills, starts over and stays right.
TEST_F(TextResolution, ConcurrentResolutionsAgree) {
  const auto text = i18n::Combined({i18n::dict::User(), i18n::dict::NotFound()});
  std::vector<std::thread> threads;
  // One counter for each thread, so the threads never write to the same element, and the check
  // runs once after all have joined.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1500; ++i) {
        const bool chinese = (i + t) % 2 == 0;
        // The first language has an implied q of 1 and beats the second at 0.i, so i = 7 gives
        // "zh-TW,en;q=0.7" and must answer in Chinese. Odd and even threads use opposite orders
        // for the same i, which makes up to 3000 distinct values.
        const std::string value = (chinese ? "zh-TW,en;q=0." : "en,zh-TW;q=0.") + std::to_string(i);
        if (text->Localized(value) != (chinese ? "使用者不存在" : "user not found")) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace ubff
