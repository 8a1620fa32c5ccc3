// The system's dictionary: every identifier has its text in each built-in language, and every
// dictionary function resolves to its identifier's text in each of them.
#include "base/dictionary.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <map>
#include <string>
#include <vector>

#include "base/embedded.h"
#include "builtin_locales.h"

namespace ubff {
namespace {

using namespace i18n::dict;
using Texts = std::map<std::string, std::string>;  // identifier -> text

// The built-in message files of the system's own set, by file name.
std::map<std::string, Texts> SystemFiles() {
  std::map<std::string, Texts> files;
  for (const auto& file : SystemLocaleFiles()) {
    auto& texts = files[std::string(file.name)];
    for (auto&& [id, text] : toml::parse(file.data)) texts[std::string(id.str())] = text.value_or(std::string());
  }
  return files;
}

// An Accept-Language value for each built-in language, by its file.
const std::map<std::string, std::string> kAcceptLanguage{
    {"locale.en.toml", "en"}, {"locale.zh-Hans.toml", "zh-CN"}, {"locale.zh-Hant.toml", "zh-TW"}};

class Dictionary : public BuiltInLocales {};

TEST_F(Dictionary, EveryIdentifierHasATextInEveryBuiltInLanguage) {
  const auto files = SystemFiles();
  std::vector<std::string> names;
  for (const auto& [name, _] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"locale.en.toml", "locale.zh-Hans.toml", "locale.zh-Hant.toml"}));
  const Texts& english = files.at("locale.en.toml");
  for (const auto& [name, texts] : files) {
    for (const auto& [id, _] : english) EXPECT_TRUE(texts.contains(id)) << name << " lacks " << id;
    for (const auto& [id, text] : texts) {
      EXPECT_TRUE(english.contains(id)) << name << " has " << id << ", English does not";
      EXPECT_FALSE(text.empty()) << name << ": " << id;
    }
  }
}

TEST_F(Dictionary, EveryFunctionResolvesToItsIdentifiersTextInEveryLanguage) {
  const i18n::Dictionary all[] = {
      ServerInternalError, PleaseTryAgainLater, User, Name, NotFound, AlreadyExists, CannotBeEmpty, TooManyLoginFailures,
      AccountLocked, IsWrong, IsInvalid, Params, Application, UnAuthed, SSODisabled, SSOCodeIsInvalid, SSOResponseType,
      RedirectUri, HasNoPermission, TokenInvalidOrExpired, Or, Password, OldPasswordAndNewPassword, IsSame, File,
      Download, Upload, Import, Export, Failed, ContentType, Source, Verify, Size, IsExceeded, IsDisabled, Phone, Email,
      RequestNum, Conflict, OnIndex, HasSame, NotMatchPhoneEmail, RemainingAttempts, ID, PleaseInput, DevSn, Identity,
      GrantType,
  };
  const auto files = SystemFiles();
  for (const auto function : all) {
    const auto text = function();
    // Its identifier, known by the plain text it gives without a translation.
    std::vector<std::string> ids;
    for (const auto& [id, _] : files.at("locale.en.toml"))
      if (i18n::CamelCase2Sentence(id) == text->String()) ids.push_back(id);
    ASSERT_EQ(ids.size(), 1u) << text->String();
    for (const auto& [name, texts] : files) EXPECT_EQ(text->Localized(kAcceptLanguage.at(name)), texts.at(ids[0])) << name;
  }
}

// A few texts as clients read them, pinned.
TEST_F(Dictionary, PinnedTexts) {
  EXPECT_EQ(PleaseTryAgainLater()->Localized("en"), ", please try again leater");
  EXPECT_EQ(OnIndex()->Localized("zh-CN"), "索引");
  EXPECT_EQ(RemainingAttempts()->Localized("zh-TW"), "剩餘嘗試次數");
  EXPECT_EQ(DevSn()->Localized("zh-CN"), "设备DEV_SN");
}

}  // namespace
}  // namespace ubff
