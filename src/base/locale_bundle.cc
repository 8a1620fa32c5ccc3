/*
 * Keeps the translated messages of each language and picks the language and message form for a
 * request. Load turns a locale file into messages and merges them into their language, which
 * LanguageOf finds or adds. Match maps the wanted locales to an index into languages_, and Find
 * uses that index to look up a template. The matcher and languages_ must list the same languages
 * in the same order, because the matcher's index is used directly as the position in languages_.
 */
#include "base/locale_bundle.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <toml++/toml.h>
#include <utility>

namespace ubff::i18n {
namespace {

constexpr std::string_view kPrefix = "locale.";
constexpr std::string_view kSuffix = ".toml";
constexpr std::array<std::string_view, 6> kPluralCategories = {"zero", "one", "two", "few", "many", "other"};

std::string_view TagOfFilename(std::string_view filename) {
  // The prefix and suffix can share a dot: "locale.toml" passes both tests, but its 11 characters
  // are fewer than 7 + 5, and the length computed below would wrap around. For
  // "locale.zh-Hans.toml" the result is the 7 characters "zh-Hans", a view into filename.
  if (!filename.starts_with(kPrefix) || !filename.ends_with(kSuffix) ||
      filename.size() <= kPrefix.size() + kSuffix.size()) {
    throw std::runtime_error(fmt::format("file name {:?} is not locale.<language>.toml", filename));
  }
  return filename.substr(kPrefix.size(), filename.size() - kPrefix.size() - kSuffix.size());
}

icu::Locale LocaleOfTag(std::string_view tag) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status)) throw std::runtime_error(fmt::format("invalid language tag {:?}", tag));
  return locale;
}

std::string Utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// A message is a string (its only form) or a table of plural forms with an optional description.
std::map<std::string, std::string, std::less<>> ParseMessage(std::string_view id, const toml::node& node) {
  std::map<std::string, std::string, std::less<>> forms;
  if (const auto* text = node.as_string()) {
    // A plain text is stored as "other", the form Find picks when there is no count.
    forms.emplace("other", text->get());
    return forms;
  }
  const auto* table = node.as_table();
  if (!table) throw std::runtime_error(fmt::format("message {:?} is neither a text nor a table", id));
  for (const auto& [key, value] : *table) {
    // Skipped ahead of the category check, which would reject it as an unknown form.
    if (key.str() == "description") continue;
    if (std::ranges::find(kPluralCategories, key.str()) == kPluralCategories.end()) {
      throw std::runtime_error(fmt::format("message {:?} has an unknown plural form {:?}", id, key.str()));
    }
    const auto* text = value.as_string();
    if (!text) throw std::runtime_error(fmt::format("message {:?}: form {:?} is not a text", id, key.str()));
    forms.emplace(std::string(key.str()), text->get());
  }
  if (forms.empty()) throw std::runtime_error(fmt::format("message {:?} has no text", id));
  return forms;
}

}  // namespace

// English takes index 0, which Match returns when nothing fits and Init sets as the default
// language.
LocaleBundle::LocaleBundle() { LanguageOf(icu::Locale::getEnglish()); }

void LocaleBundle::Load(std::string_view filename, std::string_view content) {
  const icu::Locale locale = LocaleOfTag(TagOfFilename(filename));
  toml::table document;
  try {
    document = toml::parse(content, filename);
  } catch (const toml::parse_error& e) {
    throw std::runtime_error(fmt::format("line {}: {}", e.source().begin.line, e.description()));
  }
  std::vector<std::pair<std::string, Forms>> messages;
  // All messages are checked before LanguageOf can add a language, so a file with one bad message
  // leaves the bundle unchanged.
  for (const auto& [id, node] : document) messages.emplace_back(id.str(), ParseMessage(id.str(), node));

  auto& language = LanguageOf(locale);
  // A later file replaces a message with all its forms; forms are not merged. If the earlier
  // message had "one" and "other" and the later has only "other", "one" is gone.
  for (auto& [id, forms] : messages) language.messages.insert_or_assign(std::move(id), std::move(forms));
}

LocaleBundle::Language& LocaleBundle::LanguageOf(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  // Languages are compared by the tag ICU writes, so files whose tags differ only in letter case
  // share one entry.
  auto tag = locale.toLanguageTag<std::string>(status);
  if (U_FAILURE(status)) throw std::runtime_error(fmt::format("language {:?} has no tag", locale.getName()));
  const auto found = std::ranges::find(languages_, tag, &Language::tag);
  if (found != languages_.end()) return *found;

  status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
  if (U_FAILURE(status)) rules.reset();  // counted texts of this language fall back to their plain text

  icu::LocaleMatcher::Builder builder;
  // The matcher is rebuilt with the existing languages in their order and the new one last,
  // matching the push_back below.
  for (const auto& l : languages_) builder.addSupportedLocale(l.locale);
  builder.addSupportedLocale(locale);
  // The reset is needed because ICU calls do nothing when handed a failed status, and the plural
  // rules may have left one.
  status = U_ZERO_ERROR;
  auto matcher = std::make_unique<icu::LocaleMatcher>(builder.build(status));
  if (U_FAILURE(status)) throw std::runtime_error(fmt::format("language matcher: {}", u_errorName(status)));

  // Nothing is stored until the matcher has been built, so a failure above leaves languages_ and
  // matcher_ in step.
  languages_.push_back({std::move(tag), locale, std::move(rules), {}});
  matcher_ = std::move(matcher);
  return languages_.back();
}

std::vector<std::string> LocaleBundle::Languages() const {
  std::vector<std::string> tags;
  tags.reserve(languages_.size());
  for (const auto& l : languages_) tags.push_back(l.tag);
  return tags;
}

std::size_t LocaleBundle::Match(std::span<const icu::Locale> desired) const {
  if (desired.empty()) return 0;
  icu::Locale::RangeIterator it(desired.begin(), desired.end());
  UErrorCode status = U_ZERO_ERROR;
  const auto result = matcher_->getBestMatchResult(it, status);
  if (U_FAILURE(status) || result.getSupportedIndex() < 0) return 0;
  return static_cast<std::size_t>(result.getSupportedIndex());
}

const std::string* LocaleBundle::Find(std::size_t language, std::string_view id,
                                      std::optional<double> plural_count) const {
  // An index outside languages_ throws std::out_of_range; pass one that Match returned for this
  // same bundle, or 0.
  const auto& lang = languages_.at(language);
  const auto message = lang.messages.find(id);
  if (message == lang.messages.end()) return nullptr;
  std::string category = "other";
  if (plural_count) {
    if (!lang.plural_rules) return nullptr;
    // In English a count of 1 selects "one" and 2 selects "other". There is no fallback between
    // forms: a message holding only "other" gives nullptr for 1, and the caller then shows its
    // plain text.
    category = Utf8(lang.plural_rules->select(*plural_count));
  }
  const auto form = message->second.find(category);
  return form == message->second.end() ? nullptr : &form->second;
}

}  // namespace ubff::i18n
