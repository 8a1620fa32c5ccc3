// Reading the language preferences of an Accept-Language value.
#pragma once

#include <unicode/locid.h>

#include <string_view>
#include <vector>

namespace ubff::i18n {

// The languages of an Accept-Language value ("zh-TW,zh;q=0.9,en;q=0.8"), best first; entries of
// equal weight keep their order, weight 0 and "*" are left out. A value with any malformed entry
// (tag or weight) gives no languages at all, so that the caller falls back to the default language.
std::vector<icu::Locale> ParseAcceptLanguage(std::string_view value);

}  // namespace ubff::i18n
