// Texts are process-wide: each test starts from the built-in message sets only (no language
// directory) and the default language English.
#pragma once

#include <gtest/gtest.h>

#include "base/i18n.h"

namespace ubff {

class BuiltInLocales : public ::testing::Test {
 protected:
  void SetUp() override { i18n::Init("/nonexistent/ubff-test-languages"); }
};

}  // namespace ubff
