// Checks email addresses and phone numbers against PCRE2 patterns that are compiled on first use
// and then shared by later calls. The macro must stand before pcre2.h is included, as it selects
// the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "shared/user_checks.h"

#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace ubff::users {
namespace {

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// A whole-text pattern. DOLLAR_ENDONLY: "$" must not accept a trailing line break.
class WholeTextPattern {
 public:
  explicit WholeTextPattern(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOLLAR_ENDONLY,
                              &error, &offset, nullptr));
    // Throwing here means no pattern object exists with a null code_.
    if (!code_) throw std::logic_error("bad pattern: " + std::string(pattern));
  }
  bool Matches(std::string_view text) const {
    // Match data is created per call, so concurrent calls can share the compiled pattern, which
    // matching only reads.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    // An empty string_view may carry a null pointer.
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.empty() ? "" : text.data());
    // Negative results cover both no match and matching errors; either counts as invalid.
    return pcre2_match(code_.get(), subject, text.size(), 0, 0, md.get(), nullptr) >= 0;
  }

 private:
  std::unique_ptr<pcre2_code, CodeDeleter> code_;
};

}  // namespace

bool IsValidEmail(std::string_view text) {
  static const WholeTextPattern pattern(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)");
  return pattern.Matches(text);
}

bool IsValidPhone(std::string_view text) {
  static const WholeTextPattern pattern(R"(^(\+86)?1[3-9]\d{9}$)");
  return pattern.Matches(text);
}

}  // namespace ubff::users
