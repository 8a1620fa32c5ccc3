#include <gtest/gtest.h>

#include "shared/user_checks.h"

namespace ubff {
namespace {

TEST(IsValidEmail, WholeTextOnly) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"ann@example.com", true},
      {"a.b_c%d+e-f@mail-1.example.cn", true},
      {"ann@example.co", true},
      {"ann@example.c", false},    // last label of one letter
      {"ann@localhost", false},    // no dot after the at sign
      {" ann@example.com", false}, // leading blank
      {"ann@example.com ", false},
      {"ann@example.com\n", false},  // "$" must not accept a final line break
      {"ann@@example.com", false},
      {"@example.com", false},
      {"ann@..com", true},  // the pattern allows it: dots are domain characters
      {"ann@example.c0m", false},
      {"ann@exa_mple.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(users::IsValidEmail(c.text), c.valid) << '"' << c.text << '"';
}

TEST(IsValidPhone, ElevenDigitsOptionallyBehindPlus86) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"13812345678", true},
      {"+8613812345678", true},
      {"19912345678", true},
      {"12812345678", false},     // second digit 2
      {"1381234567", false},      // ten digits
      {"138123456789", false},    // twelve digits
      {"8613812345678", false},   // 86 without the plus
      {"+86 13812345678", false},
      {"13812345678\n", false},
      {"x13812345678", false},
      {"1381234567８", false},    // a full-width digit is no digit
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(users::IsValidPhone(c.text), c.valid) << '"' << c.text << '"';
}

}  // namespace
}  // namespace ubff
