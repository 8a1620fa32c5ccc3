// Partial updates: the members an update record carries, and the mask built from them.
#include "app/field_mask.h"

#include <google/protobuf/timestamp.pb.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "qix/svc/user/user.pb.h"

namespace ubff {
namespace {

namespace pb = qix::svc::user;
using app::FieldValue;

// Takes a copy, so the caller's paths keep their order. Sorting lets the tests compare which paths
// are in the mask without relying on the order in which they were added.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Mixes two optional members, a plain one and one bound to a header, to show which of them become
// update fields.
struct Update {
  std::optional<std::string> name;
  std::optional<int32_t> gender;
  std::string always;
  std::string header;
};
// The pointer is unnamed and never read; its type alone selects this overload over the one for
// Profile. The order in the tuple is the order the test below expects.
constexpr auto Fields(const Update*) {
  return std::tuple{rec::Json("name", &Update::name).Optional(), rec::Json("gender", &Update::gender).Optional(),
                    rec::Json("always", &Update::always), rec::Header("X-Header", &Update::header)};
}

TEST(FieldsAndValues, JsonMembersInOrderWithTheirValues) {
  Update u;
  u.gender = 2;
  u.always = "a";
  u.header = "h";
  auto fields = app::FieldsAndValues(u);
  ASSERT_EQ(fields.size(), 3u);  // the header member is no field of the update
  EXPECT_EQ(fields[0].first, "name");
  // `name` was never set, yet it keeps its place in the list with no value; dropping absent
  // members is left to the mask.
  EXPECT_FALSE(fields[0].second);
  EXPECT_EQ(fields[1].first, "gender");
  EXPECT_EQ(fields[1].second, FieldValue(int32_t{2}));
  EXPECT_EQ(fields[2].first, "always");
  EXPECT_EQ(fields[2].second, FieldValue(std::string("a")));
}

struct Profile {
  std::optional<std::string> name, email, phone, display_name, city;
  std::optional<int32_t> gender;
};
constexpr auto Fields(const Profile*) {
  return std::tuple{rec::Json("name", &Profile::name).Optional(), rec::Json("email", &Profile::email).Optional(),
                    rec::Json("phone", &Profile::phone).Optional(),
                    rec::Json("display_name", &Profile::display_name).Optional(),
                    rec::Json("city", &Profile::city).Optional(), rec::Json("gender", &Profile::gender).Optional()};
}

TEST(UpdateFields2FieldMask, StoresPresentValuesAndSkipsZeroesOnlyWhereAsked) {
  Profile u;
  u.name = "";            // skip-zero: no change
  u.email = "";           // skip-zero: no change
  u.phone = "13800138000";
  u.display_name = "";    // clears the display name
  u.gender = 0;           // sets Unknown
  u.city = "Hangzhou";
  auto updates = app::FieldsAndValues(u);
  // A name that pb::User lacks must be passed over without an exception and without a path.
  updates.emplace_back("no_such_field", FieldValue(std::string("x")));
  auto birthday = std::make_shared<google::protobuf::Timestamp>();  // the epoch, not absent
  updates.emplace_back("birthday", FieldValue(std::shared_ptr<const google::protobuf::Message>(birthday)));

  pb::User target;
  target.set_display_name("will be cleared");
  auto paths = app::UpdateFields2FieldMask(updates, target, {"name", "email", "phone"});
  // Eight updates leave five paths: the empty name and email are on the skip list, and
  // no_such_field is unknown. phone is on that list too but has a value, while display_name is
  // empty but not listed, so both stay.
  EXPECT_EQ(Sorted(paths), (std::vector<std::string>{"birthday", "city", "display_name", "gender", "phone"}));
  EXPECT_EQ(target.phone(), "13800138000");
  EXPECT_EQ(target.display_name(), "");
  EXPECT_EQ(target.city(), "Hangzhou");
  // A default timestamp has no content of its own, so presence has to be checked apart from the
  // seconds.
  EXPECT_TRUE(target.has_birthday());
  EXPECT_EQ(target.birthday().seconds(), 0);

  // Without a skip-zero list an empty text is a change like any other.
  pb::User group_like;
  // An update with no value, nick_name, gives no path; the empty name does.
  paths = app::UpdateFields2FieldMask({{"name", FieldValue(std::string())}, {"nick_name", std::nullopt}}, group_like);
  EXPECT_EQ(paths, std::vector<std::string>{"name"});
}

TEST(UpdateFields2FieldMask, EnumsTakeAnyNumberAndKindsMustFit) {
  pb::User target;
  // Enum fields take both int32 and int64 values. 7 must be stored as it is, with no check against
  // the named values.
  auto paths = app::UpdateFields2FieldMask({{"employ_status", FieldValue(int32_t{7})}, {"status", FieldValue(int64_t{1})}}, target);
  EXPECT_EQ(Sorted(paths), (std::vector<std::string>{"employ_status", "status"}));
  EXPECT_EQ(target.employ_status(), 7);
  EXPECT_EQ(target.status(), pb::Disabled);
  // A value of the wrong kind throws instead of being skipped like an unknown name: a number for a
  // text field, then a text for a message field.
  EXPECT_THROW((void)app::UpdateFields2FieldMask({{"name", FieldValue(int32_t{1})}}, target), std::logic_error);
  EXPECT_THROW((void)app::UpdateFields2FieldMask({{"birthday", FieldValue(std::string("1"))}}, target), std::logic_error);
}

}  // namespace
}  // namespace ubff
