/*
 * Parses an Accept-Language value into ICU locales in order of preference. The parser cuts the
 * value at commas, then each entry at its semicolon into tag and weight, and collects the usable
 * pairs before sorting them by weight. The helpers return views into the caller's text, so nothing
 * is copied until a tag is normalized.
 */
#include "base/accept_language.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace ubff::i18n {
namespace {

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  // A blank text has no last character to find either, so it must return before the length is
  // computed.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Splits at the first `sep`, trimming both sides; the tail is empty when there is no `sep`.
std::pair<std::string_view, std::string_view> Split(std::string_view s, char sep) {
  const auto at = s.find(sep);
  if (at == std::string_view::npos) return {Trim(s), {}};
  return {Trim(s.substr(0, at)), Trim(s.substr(at + 1))};
}

// "q=0.8" (spaces allowed around "="); nothing when it is not a finite number.
std::optional<double> ParseWeight(std::string_view param) {
  if (!param.starts_with('q')) return std::nullopt;
  param = Trim(param.substr(1));
  if (!param.starts_with('=')) return std::nullopt;
  param = Trim(param.substr(1));
  double q = 0;
  const auto [end, ec] = std::from_chars(param.data(), param.data() + param.size(), q);
  // The number must fill the whole parameter, so "q=0.8x" fails. from_chars also accepts "inf" and
  // "nan", hence the finite check.
  if (ec != std::errc() || end != param.data() + param.size() || !std::isfinite(q)) return std::nullopt;
  return q;
}

struct Weighted {
  icu::Locale locale;
  double weight;
};

}  // namespace

std::vector<icu::Locale> ParseAcceptLanguage(std::string_view value) {
  std::vector<Weighted> found;
  while (!value.empty()) {
    auto [entry, rest] = Split(value, ',');
    value = rest;
    // Empty entries, as in "en,,fr", are skipped and do not count as malformed.
    if (entry.empty()) continue;
    const auto [tag, param] = Split(entry, ';');
    double weight = 1;
    if (!param.empty()) {
      const auto q = ParseWeight(param);
      if (!q) return {};
      weight = *q;
    }
    // The wildcard is skipped only after its weight was read, so a malformed weight on "*" still
    // voids the whole value.
    if (tag == "*") continue;
    std::string normalized(tag);
    // Language tags use hyphens; this lets "zh_TW" be read as "zh-TW".
    std::ranges::replace(normalized, '_', '-');
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(normalized, status);
    if (U_FAILURE(status) || tag.empty()) return {};
    // Tested after the tag, so a malformed tag of weight 0 still voids the value.
    if (weight <= 0) continue;
    found.push_back({std::move(locale), weight});
  }
  // The sort must be stable to keep ties in order: "en;q=0.8,zh-TW,fr;q=0.8" gives zh-TW, en, fr.
  std::ranges::stable_sort(found, std::greater<>(), &Weighted::weight);
  std::vector<icu::Locale> languages;
  languages.reserve(found.size());
  for (auto& w : found) languages.push_back(std::move(w.locale));
  return languages;
}

}  // namespace ubff::i18n
