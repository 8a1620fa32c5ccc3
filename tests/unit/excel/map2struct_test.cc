/*
 * Hands row maps built in memory to Map2Struct, which fills generated protobuf messages, and then
 * checks the resulting fields or the exact error text. No workbook is involved, so texts,
 * integers, decimals, booleans and date-times are passed in directly as variant values. The last
 * test covers IsBlank, which tells a row of nothing but empty texts from one that holds a value.
 */
#include <gtest/gtest.h>

#include "bulk/excel/map2struct.h"
#include "qix/svc/org/organization.pb.h"
#include "qix/svc/user/user.pb.h"

namespace ubff {
namespace {

using bulk::excel::DateTime;
using bulk::excel::IsBlank;
using bulk::excel::Map2Struct;
using bulk::excel::RowMap;

TEST(Map2Struct, FillsFieldsByNameWhateverTheLetterCase) {
  qix::svc::user::User user;
  // A key that names no field is skipped and the call still succeeds, so a row may carry columns
  // the message does not know.
  ASSERT_TRUE(Map2Struct(RowMap{{"name", std::string("ann")},
                                {"Display_NAME", std::string("Ann Lee")},
                                {"gender", int64_t{2}},
                                {"employ_status", std::string()},  // an empty cell leaves the zero value
                                {"phone", std::string("13812345678")},
                                {"avatar", DateTime{1704164645, 120000000}},
                                {"no_such_field", std::string("ignored")},
                                {"ext", std::string()}},
                         user));
  EXPECT_EQ(user.name(), "ann");
  EXPECT_EQ(user.display_name(), "Ann Lee");
  EXPECT_EQ(user.gender(), qix::svc::user::Female);
  EXPECT_EQ(user.employ_status(), qix::svc::user::PreEmploy);
  EXPECT_EQ(user.phone(), "13812345678");
  // 1704164645 seconds after the epoch is 2024-01-02T03:04:05Z; the 120000000 nanoseconds print as
  // .12, without trailing zeros.
  EXPECT_EQ(user.avatar(), "2024-01-02T03:04:05.12Z");
  // An empty text must not create the submessage, or has_ext() would turn true.
  EXPECT_FALSE(user.has_ext());

  qix::svc::org::Organization org;
  ASSERT_TRUE(Map2Struct(RowMap{{"level", int64_t{3}}, {"is_deleted", true}, {"display_order", 7.0}}, org));
  EXPECT_EQ(org.level(), 3);
  EXPECT_TRUE(org.is_deleted());
  EXPECT_EQ(org.display_order(), 7);
}

// The error repeats the key as the row spells it (Name) but gives the field by its declared full
// name (User.name). An integer out of range fails like a wrong type: 1 << 40 is 1099511627776, too
// large for a 32-bit enum number.
TEST(Map2Struct, AValueThatDoesNotFitItsFieldIsADecodingError) {
  struct Case {
    RowMap row;
    const char* error;
  } cases[] = {
      {{{"name", std::string("ann")}, {"gender", std::string("Robot")}},
       "cannot decode a text of key gender into field qix.svc.user.User.gender of type enum qix.svc.user.Gender"},
      {{{"Name", int64_t{1}}}, "cannot decode an integer of key Name into field qix.svc.user.User.name of type string"},
      {{{"create_time", DateTime{}}},
       "cannot decode a date-time of key create_time into field qix.svc.user.User.create_time of type google.protobuf.Timestamp"},
      {{{"ext", std::string("x")}},
       "cannot decode a text of key ext into field qix.svc.user.User.ext of type qix.svc.user.UserExtension"},
      {{{"gender", int64_t{1} << 40}},
       "cannot decode an integer of key gender into field qix.svc.user.User.gender of type enum qix.svc.user.Gender"},
      {{{"gender", 1.5}}, "cannot decode a decimal of key gender into field qix.svc.user.User.gender of type enum qix.svc.user.Gender"},
      {{{"name", true}}, "cannot decode a boolean of key name into field qix.svc.user.User.name of type string"},
  };
  for (const auto& c : cases) {
    qix::svc::user::User user;
    const auto s = Map2Struct(c.row, user);
    ASSERT_FALSE(s) << c.error;
    EXPECT_EQ(s.error().Text(), c.error);
  }
  // A repeated field takes no single text, even though its elements are strings.
  qix::svc::org::Organization org;
  const auto s = Map2Struct(RowMap{{"organization_path", std::string("a/b")}}, org);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(),
            "cannot decode a text of key organization_path into field qix.svc.org.Organization.organization_path of type "
            "repeated string");
}

TEST(RowMap, BlankWhenEveryValueIsEmptyText) {
  EXPECT_TRUE(IsBlank(RowMap{{"a", std::string()}, {"b", std::string()}}));
  // Values are not trimmed: one space already makes the row count as filled.
  EXPECT_FALSE(IsBlank(RowMap{{"a", std::string()}, {"b", std::string(" ")}}));
  EXPECT_FALSE(IsBlank(RowMap{{"a", int64_t{0}}}));  // the first option was chosen
  EXPECT_FALSE(IsBlank(RowMap{{"a", DateTime{}}}));
}

}  // namespace
}  // namespace ubff
