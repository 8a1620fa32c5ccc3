// An operator's language directory: files add languages and messages, but never change the
// system's own texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/dictionary.h"
#include "base/error_codes.h"
#include "base/i18n.h"
#include "base/log.h"

namespace ubff {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory, loaded by SetUp, with the log lines of that load kept for
// inspection.
class LanguagesDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters in place, so it needs a modifiable
    // string.
    std::string pattern = (fs::temp_directory_path() / "ubff-languages-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The space before "introuvable" is part of the text, because joined parts get no separator.
    // The two placeholders are spaced differently on purpose of coverage: both spellings must be
    // filled.
    Write("locale.fr.toml",
          "User = \"utilisateur\"\n"
          "NotFound = \" introuvable\"\n"
          "[Items]\n"
          "description = \"a number of items\"\n"
          "one = \"{{.PluralCount}} élément\"\n"
          "other = \"{{ .PluralCount }} éléments\"\n");
    // User already has a built-in English text and must keep it; Welcome is new and must be added.
    Write("locale.en.toml", "User = \"member\"\nWelcome = \"welcome aboard\"\n");
    Write("notes.toml", "User = \"notes\"\n");
    // A file in a subdirectory is found too, and its lower-case tag must join the built-in
    // language instead of making a fourth one.
    Write("sub/locale.zh-hans.toml", "Welcome = \"欢迎\"\n");
    // A key without a value is not valid TOML, so loading this file fails.
    Write("broken/locale.de.toml", "User = \n");

    logging::Flush();  // earlier lines are out before the capture starts
    testing::internal::CaptureStderr();
    i18n::Init(dir_);
    logging::Flush();  // lines are written by the log's own thread
    log_ = testing::internal::GetCapturedStderr();
  }

  void TearDown() override {
    // The loaded languages outlive the fixture, so they are reset to the built-in ones before the
    // files go.
    i18n::Init("/nonexistent/ubff-test-languages");
    fs::remove_all(dir_);
  }

  void Write(const fs::path& name, const std::string& content) {
    fs::create_directories((dir_ / name).parent_path());
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // Init reads it.
    std::ofstream(dir_ / name) << content;
  }

  fs::path dir_;
  std::string log_;
};

TEST_F(LanguagesDir, AddsLanguagesInOrderAndSkipsWhatIsNoLanguageFile) {
  // "zh-hans" is the built-in zh-Hans; the broken German file adds nothing.
  EXPECT_EQ(i18n::Languages(), (std::vector<std::string>{"en", "zh-Hans", "zh-Hant", "fr"}));

  EXPECT_NE(log_.find("[ignored]scan language file is not language]"), std::string::npos) << log_;
  EXPECT_NE(log_.find("notes.toml"), std::string::npos);
  EXPECT_NE(log_.find("load language file failed"), std::string::npos);
  // The log has to name the failing file by its full path, so that an operator can find it.
  EXPECT_NE(log_.find((dir_ / "broken/locale.de.toml").string()), std::string::npos);
  EXPECT_NE(log_.find("load language file succeed"), std::string::npos);
  EXPECT_NE(log_.find("now application has this languages"), std::string::npos);
}

TEST_F(LanguagesDir, FrenchRequestsUseFrenchOrThePlainTextNeverEnglish) {
  const auto text = i18n::Combined({i18n::dict::User(), i18n::dict::NotFound()});
  EXPECT_EQ(text->Localized("fr"), "utilisateur introuvable");
  // A regional tag falls back to its base language: fr-CA is served by the fr file before English
  // is considered.
  EXPECT_EQ(text->Localized("fr-CA,en;q=0.5"), "utilisateur introuvable");
  EXPECT_EQ(i18n::dict::PleaseTryAgainLater()->Localized("fr"), "please try again later");
  EXPECT_EQ(errs::UserNameEmpty.GetMessage("fr"), "utilisateurnamecannot be empty");  // each missing part reads as its plain text
}

TEST_F(LanguagesDir, DirectoryFilesAddMessagesButTheSystemTextsWin) {
  EXPECT_EQ(i18n::dict::User()->Localized("en"), "user");
  EXPECT_EQ(i18n::Message("Welcome")->Localized("en"), "welcome aboard");
  // zh-CN resolves to zh-Hans, the language the file in the subdirectory extends.
  EXPECT_EQ(i18n::Message("Welcome")->Localized("zh-CN"), "欢迎");
  EXPECT_EQ(i18n::dict::User()->Localized("zh-CN"), "用户");
}

TEST_F(LanguagesDir, PluralFormsFollowTheLanguageRules) {
  // Only the count is passed, without template data; PluralCount in the template is filled from
  // it.
  const auto items = [](double n) { return i18n::Message("Items", {.plural_count = n}); };
  EXPECT_EQ(items(0)->Localized("fr"), "0 élément");  // French counts 0 as "one"
  EXPECT_EQ(items(1)->Localized("fr"), "1 élément");
  EXPECT_EQ(items(2)->Localized("fr"), "2 éléments");
  EXPECT_EQ(items(2)->Localized("en"), "items");  // English lacks the message
  // Without a count the "other" form is used, and it needs the count.
  EXPECT_EQ(i18n::Message("Items")->Localized("fr"), "items");
}

TEST_F(LanguagesDir, InitAgainForgetsTheDirectory) {
  const auto text = i18n::Combined({i18n::dict::User(), i18n::dict::NotFound()});
  // French has to work first, otherwise the check after the second Init would prove nothing. It
  // also means a result for "fr" has already been produced once and must not be reused.
  ASSERT_EQ(text->Localized("fr"), "utilisateur introuvable");
  i18n::Init("/nonexistent/ubff-test-languages");
  EXPECT_EQ(i18n::Languages(), (std::vector<std::string>{"en", "zh-Hans", "zh-Hant"}));
  EXPECT_EQ(text->Localized("fr"), "user not found");
}

}  // namespace
}  // namespace ubff
