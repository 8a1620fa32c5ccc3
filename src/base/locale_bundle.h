// The message bundle: the known languages in the order they were added, each with its message
// templates by identifier, its plural rules, and the matcher that picks one for a request.
#pragma once

#include <unicode/localematcher.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ubff::i18n {

class LocaleBundle {
 public:
  // English comes first and is the default language.
  LocaleBundle();

  // Adds the messages of a TOML message file named "locale.<language tag>.toml". A message
  // replaces an earlier one with the same identifier and language. Throws std::runtime_error,
  // adding nothing, when the name gives no language or the content is not a message file.
  void Load(std::string_view filename, std::string_view content);

  // Language tags, in the order they were added.
  std::vector<std::string> Languages() const;

  // The index of the language that best matches `desired` (best first) by BCP 47 matching;
  // 0 (English) when nothing matches or nothing is desired.
  std::size_t Match(std::span<const icu::Locale> desired) const;

  // The template of message `id` in language `language` for the plural form of `plural_count`
  // ("other" without a count); nullptr when the language lacks the message or that form.
  const std::string* Find(std::size_t language, std::string_view id, std::optional<double> plural_count) const;

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Plural category ("one", "other", ...) -> template.
  using Forms = std::map<std::string, std::string, std::less<>>;
  struct Language {
    std::string tag;
    icu::Locale locale;
    std::unique_ptr<icu::PluralRules> plural_rules;
    std::unordered_map<std::string, Forms, StringHash, std::equal_to<>> messages;
  };

  Language& LanguageOf(const icu::Locale& locale);

  std::vector<Language> languages_;
  std::unique_ptr<icu::LocaleMatcher> matcher_;
};

}  // namespace ubff::i18n
