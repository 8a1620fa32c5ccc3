// User records: their JSON forms and the conversions to and from the user service's messages.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "app/common_types.h"
#include "base/error_codes.h"
#include "http/binder.h"
#include "http/record_json.h"
#include "shared/user_convert.h"

namespace ubff {
namespace {

namespace pb = qix::svc::user;
using users::PasswordTransform;

// Hands the password back unchanged, for tests where the transform does not matter.
const PasswordTransform kKeep = [](const std::string& p) -> Result<std::string> { return p; };

std::string JsonOf(const users::User& u) { return boost::json::serialize(rec::ToJson(u)); }

// Sends the body through the real binder, so tests start from a user as a request would produce
// it. Content-Length is the size in bytes. If binding fails, the expectation records the error and
// an empty user is returned, so the calling test runs on and may report follow-up failures.
users::User BindUser(const std::string& body) {
  http::Request req;
  req.headers.Add("Content-Type", "application/json");
  req.headers.Add("Content-Length", std::to_string(body.size()));
  req.body = body;
  auto u = rec::Bind<users::User>(req);
  EXPECT_TRUE(u) << (u ? "" : u.error());
  return u ? *u : users::User{};
}

// Gives the fields distinct, recognisable values, so that a swapped or dropped field shows up in
// the expected JSON. Tests that compare whole JSON texts depend on these values; changing one here
// means changing the text there too.
pb::User FullServiceUser() {
  pb::User u;
  u.set_id("7");
  u.set_user_pool_id("pool");
  u.set_name("ann");
  u.set_email("ann@example.com");
  u.set_phone("13800000000");
  u.set_display_name("Ann A");
  u.set_nick_name("annie");
  u.set_gender(pb::Female);
  u.set_country("CN");
  u.set_province("ZJ");
  u.set_city("HZ");
  u.set_address("1 Road");
  u.set_id_card("X1");
  u.set_trade("IT");
  u.mutable_birthday()->set_seconds(86400);
  u.set_avatar("a.png");
  u.set_status(pb::Disabled);
  u.set_employ_status(pb::InEmploy);
  // Set on purpose: the expected JSON has no password key, so a conversion that leaked it would
  // fail the comparison.
  u.set_password("never shown");
  u.mutable_pwd_update_time()->set_seconds(10);
  u.mutable_create_time()->set_seconds(11);
  u.set_create_by("42");
  u.mutable_update_time()->set_seconds(12);
  u.set_update_by("43");
  u.mutable_delete_time()->set_seconds(13);
  u.set_delete_by("44");
  auto* ext = u.mutable_ext();
  ext->set_source("App");
  ext->set_ds_id("ds");
  ext->add_outer_ids("o1");
  ext->add_outer_ids("o2");
  ext->set_register_browser("br");
  ext->set_machine_uid("uid");
  ext->set_machine_uid_num(1000);
  ext->set_machine_gid("gid");
  ext->set_machine_gid_num(2000);
  auto& fields = *ext->mutable_extends()->mutable_fields();
  // Inserted out of order because a protobuf map promises no order; the expected JSON lists the
  // keys sorted as a, l, n, s, z. A Struct stores each number as a double, yet 3 and -2 must come
  // out without a fraction.
  fields["z"].set_number_value(3);
  fields["a"].set_number_value(-2);
  fields["s"].set_string_value("x");
  fields["n"].mutable_struct_value()->mutable_fields()->operator[]("b").set_bool_value(true);
  // A list holding a single null, expected as [null] rather than as an empty list.
  fields["l"].mutable_list_value()->add_values()->set_null_value({});
  return u;
}

// Compares the serialized text, so key order counts as well as content. The top-level outer_id has
// no field of its own in the message: it is the first of ext's outer_ids, here "o1". Enums appear
// as numbers, for example Female as 2, and times as whole seconds.
TEST(PbUser2User, EveryKeyInOrderWithoutThePassword) {
  const pb::User full = FullServiceUser();
  auto u = users::PbUser2User(&full);
  ASSERT_TRUE(u);
  EXPECT_EQ(JsonOf(*u),
            R"({"id":"7","user_pool_id":"pool","outer_id":"o1","name":"ann","email":"ann@example.com",)"
            R"("phone":"13800000000","display_name":"Ann A","nick_name":"annie","gender":2,"country":"CN",)"
            R"("province":"ZJ","city":"HZ","address":"1 Road","id_card":"X1","trade":"IT","birthday":86400,)"
            R"("avatar":"a.png","status":1,"employ_status":1,"pwd_update_time":10,"create_time":11,"create_by":"42",)"
            R"("update_time":12,"update_by":"43","delete_time":13,"delete_by":"44","extension":{"source":"App",)"
            R"("datasource_id":"ds","outer_ids":["o1","o2"],"register_browser":"br","machine_uid":"uid",)"
            R"("machine_uid_num":1000,"machine_gid":"gid","machine_gid_num":2000,)"
            R"("extends":{"a":-2,"l":[null],"n":{"b":true},"s":"x","z":3}}})");
}

TEST(PbUser2User, EmptyPartsAndTheSystemOperator) {
  EXPECT_FALSE(users::PbUser2User(nullptr));

  // No ext: an empty extension object and no outer_id; no birthday still writes 0, status and
  // employ_status are always written, absent times are left out.
  pb::User bare;
  bare.set_id("1");
  EXPECT_EQ(JsonOf(*users::PbUser2User(&bare)), R"({"id":"1","birthday":0,"status":0,"employ_status":0,"extension":{}})");

  // "1" as creator or editor is the system and is hidden; as deleter it stays.
  pb::User system;
  system.set_create_by("1");
  system.set_update_by("1");
  system.set_delete_by("1");
  auto u = users::PbUser2User(&system);
  EXPECT_EQ(u->create_by, "");
  EXPECT_EQ(u->update_by, "");
  EXPECT_EQ(u->delete_by, "1");

  // Numbers that are not whole stay fractions.
  pb::User fraction;
  (*fraction.mutable_ext()->mutable_extends()->mutable_fields())["f"].set_number_value(0.25);
  EXPECT_EQ(users::PbUser2User(&fraction)->extension->extends, boost::json::parse(R"({"f":0.25})"));

  // An empty Struct is no free attributes at all.
  pb::User empty_extends;
  empty_extends.mutable_ext()->mutable_extends();
  // The extension itself is still created; only its extends member stays null.
  EXPECT_TRUE(users::PbUser2User(&empty_extends)->extension->extends.is_null());
}

// A null message gives no user, as with PbUser2User. In the short form outer_id and name are
// written even when empty, while the other empty keys are left out.
TEST(PbUser2SimpleUser, FirstOuterIdAndAlwaysWrittenKeys) {
  EXPECT_FALSE(users::PbUser2SimpleUser(nullptr));
  const pb::User full = FullServiceUser();
  auto s = users::PbUser2SimpleUser(&full);
  EXPECT_EQ(boost::json::serialize(rec::ToJson(*s)),
            R"({"user_id":"7","outer_id":"o1","name":"ann","display_name":"Ann A","email":"ann@example.com","phone":"13800000000"})");
  pb::User bare;
  EXPECT_EQ(boost::json::serialize(rec::ToJson(*users::PbUser2SimpleUser(&bare))), R"({"outer_id":"","name":""})");
}

// Goes from request JSON to the service message and back. The top-level outer_id is not carried
// over: only the two entries of the extension's outer_ids arrive.
TEST(User2PbUser, CarriesABoundUserAcross) {
  auto user = BindUser(R"({"id":"7","outer_id":"ignored","name":"ann","gender":1,"birthday":1,"status":1,)"
                       R"("employ_status":2,"password":"p","create_time":5,"extension":{"datasource_id":"ds",)"
                       R"("outer_ids":["o1","o2"],"machine_uid_num":3,"extends":{"k":[1,"v",{"x":null}],"n":2}}})");
  // The transform adds a visible prefix, so the password check below proves that its result is
  // sent and not the bound text.
  auto converted = users::User2PbUser(&user, [](const std::string& p) -> Result<std::string> { return "hashed:" + p; });
  // Two separate questions: did the conversion succeed, and did it yield a message? A null user
  // succeeds without one.
  ASSERT_TRUE(converted && *converted);
  const pb::User& u = **converted;
  EXPECT_EQ(u.id(), "7");
  EXPECT_EQ(u.name(), "ann");
  EXPECT_EQ(u.gender(), pb::Male);
  EXPECT_EQ(u.status(), pb::Disabled);
  EXPECT_EQ(u.employ_status(), pb::OutEmploy);
  EXPECT_EQ(u.password(), "hashed:p");
  EXPECT_TRUE(u.has_birthday());
  EXPECT_EQ(u.birthday().seconds(), 1);
  EXPECT_EQ(u.birthday().nanos(), 0);
  EXPECT_EQ(u.create_time().seconds(), 5);
  EXPECT_FALSE(u.has_update_time());
  EXPECT_EQ(u.ext().ds_id(), "ds");
  EXPECT_EQ(u.ext().outer_ids_size(), 2);
  EXPECT_EQ(u.ext().outer_ids(1), "o2");
  EXPECT_EQ(u.ext().machine_uid_num(), 3);
  // The free attributes survive the trip to the service and back.
  auto back = users::PbUser2User(&u);
  // The numbers pass through doubles in the Struct and must return as 1 and 2, not as 1.0 or in
  // exponent form.
  EXPECT_EQ(boost::json::serialize(back->extension->extends), R"({"k":[1,"v",{"x":null}],"n":2})");
}

TEST(User2PbUser, AbsentPartsAndZeroTimes) {
  auto none = users::User2PbUser(nullptr, kKeep);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Zero times are sent as absent messages, not as the epoch. For a birthday the way back differs:
  // PbUser2User writes an absent one as 0, so 0 and absent cannot be told apart after a round
  // trip.
  users::User zero;
  auto u = users::User2PbUser(&zero, kKeep);
  ASSERT_TRUE(u);
  EXPECT_FALSE((*u)->has_birthday());
  EXPECT_FALSE((*u)->has_pwd_update_time());
  EXPECT_FALSE((*u)->has_create_time());
  EXPECT_FALSE((*u)->has_delete_time());
  EXPECT_FALSE((*u)->has_ext());  // no extension, no ext
}

// An operator is sent only if it is an optional single sign followed by digits and fits a signed
// 64-bit integer; otherwise the field is left empty and the conversion still succeeds. Accepted
// text goes out as written, so "007" and "+5" keep their form. The limit is exact:
// 9223372036854775807 is sent, one more is dropped.
TEST(User2PbUser, OperatorsOnlyAsDecimalIds) {
  struct Case {
    const char* in;
    const char* sent;
  } cases[] = {{"42", "42"}, {"-7", "-7"}, {"+5", "+5"}, {"007", "007"}, {"9223372036854775807", "9223372036854775807"},
               {"-9223372036854775808", "-9223372036854775808"}, {"9223372036854775808", ""}, {"admin", ""},
               {"", ""}, {"+", ""}, {"-", ""}, {"+-5", ""}, {" 42", ""}, {"42 ", ""}, {"4_2", ""}, {"0x10", ""}};
  for (const auto& c : cases) {
    users::User user;
    user.create_by = c.in;
    // Stays valid in each round, so a rejected value in the other two operators must not blank
    // this one.
    user.update_by = "42";
    user.delete_by = c.in;
    auto u = users::User2PbUser(&user, kKeep);
    ASSERT_TRUE(u) << c.in;
    EXPECT_EQ((*u)->create_by(), c.sent) << c.in;
    EXPECT_EQ((*u)->delete_by(), c.sent) << c.in;
    EXPECT_EQ((*u)->update_by(), "42") << c.in;  // whatever create_by holds
  }
}

TEST(User2PbUser, ExtendsAStructCannotHoldIsLeftOut) {
  // A Struct is an object with text keys, so plain text and an array have no place in it. The
  // third value is an object, but the bytes ff fe are not valid UTF-8, which protobuf strings
  // require.
  const boost::json::value cannot[] = {boost::json::value("text"), boost::json::array{1, 2},
                                       boost::json::object{{"bad", std::string("\xff\xfe")}}};
  for (const auto& extends : cannot) {
    users::User user;
    // The source shows that the rest of the extension is still sent when extends is dropped.
    user.extension.emplace().source = "App";
    user.extension->extends = extends;
    auto u = users::User2PbUser(&user, kKeep);
    ASSERT_TRUE(u) << boost::json::serialize(extends);
    EXPECT_EQ((*u)->ext().source(), "App");
    EXPECT_FALSE((*u)->ext().has_extends()) << boost::json::serialize(extends);
  }
}

// One failing password fails the whole list: no partial result is returned, and later users are
// not converted.
TEST(Users2PbUsers, StopsAtTheFirstPasswordThatCannotBeTransformed) {
  int calls = 0;
  PasswordTransform transform = [&](const std::string& p) -> Result<std::string> {
    ++calls;
    if (p == "bad") return Fail(Error::Plain("cannot decode"));
    return p;
  };
  std::vector<users::User> list(3);
  list[0].password = "ok";
  list[1].password = "bad";
  list[2].password = "ok";
  auto r = users::Users2PbUsers(list, transform);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().IsCode());
  // The plain error from the transform does not reach the caller as such; it arrives as a coded
  // error with 30103.
  EXPECT_EQ(r.error().GetErrCode(), 30103);
  // "ok" and "bad" were tried, and the third password was not.
  EXPECT_EQ(calls, 2);

  // The same list now succeeds, which also shows that results keep the order of the input.
  list[1].password = "fine";
  list[0].name = "first";
  r = users::Users2PbUsers(list, transform);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].name(), "first");
  EXPECT_EQ((*r)[1].password(), "fine");
}

TEST(UserQueryFilter2Pb, CopiesTheSharedKeysOnly) {
  // Filled by position, so the distinct letters reveal two members that were swapped, such as
  // phone and email.
  users::UserQueryFilter f{"1", "o", "n", "d", "p", "e", {0, 1}, "42"};
  auto out = users::UserQueryFilter2Pb(f);
  EXPECT_EQ(out.id(), "1");
  EXPECT_EQ(out.outer_id(), "o");
  EXPECT_EQ(out.name_fuzzily(), "n");
  EXPECT_EQ(out.display_name_fuzzily(), "d");
  EXPECT_EQ(out.phone_fuzzily(), "p");
  EXPECT_EQ(out.email_fuzzily(), "e");
  ASSERT_EQ(out.statuses_size(), 2);
  EXPECT_EQ(out.statuses(1), pb::Disabled);
  EXPECT_EQ(out.create_by(), "");  // added by the one query that honours it
  EXPECT_EQ(out.name_contains(), "");
  EXPECT_EQ(out.ds_id(), "");
}

// Pages count from 1, so the offset is (page - 1) * size: page 3 of size 10 starts at 20. Page 0
// is taken as page 1, and a size of 0 or absent paging gives 20. A large size is passed on
// uncapped, as the 100000 row shows.
TEST(Paging, ToPagingConfig) {
  struct Case {
    std::optional<app::Paging> in;
    uint64_t offset, limit;
  } cases[] = {
      {std::nullopt, 0, 20},
      {app::Paging{0, 0}, 0, 20},
      {app::Paging{1, 0}, 0, 20},
      {app::Paging{3, 10}, 20, 10},
      {app::Paging{0, 5}, 0, 5},
      {app::Paging{2, 100000}, 100000, 100000},
      {app::Paging{UINT64_MAX / 20 + 1, 20}, UINT64_MAX / 20 * 20, 20},  // the last page that fits
  };
  for (const auto& c : cases) {
    auto p = app::ToPagingConfig(c.in);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->offset(), c.offset);
    EXPECT_EQ(p->limit(), c.limit);
  }
  // An offset past 64 bits is refused instead of wrapping round to an early page.
  for (auto bad : {app::Paging{UINT64_MAX, 20}, app::Paging{3, UINT64_MAX}}) {
    // Both products overflow: the first multiplies a huge page number by 20, the second is 2 *
    // UINT64_MAX.
    auto p = app::ToPagingConfig(bad);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().Is(errs::ParamsWrong));
  }
  // Zero numbers and empty texts are left out of these records: page 0 here and the empty middle
  // member of the error detail below.
  EXPECT_EQ(boost::json::serialize(rec::ToJson(app::Paging{0, 10})), R"({"page_size":10})");
  EXPECT_EQ(boost::json::serialize(rec::ToJson(app::ErrorDetail{5, "", "x"})), R"({"code":5,"friendly_message":"x"})");
}

}  // namespace
}  // namespace ubff
