// The audit labels of a settings update: the labels of the members it sets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/security_settings.h"

namespace ubff {
namespace {

// A record of its own: a member without a label, a list and a non-optional member.
struct Update {
  std::optional<std::string> name;
  std::optional<int64_t> birthday;
  std::optional<std::vector<std::string>> ids;
  std::string plain;
};
constexpr auto Fields(const Update*) {
  return std::tuple{rec::Json("name", &Update::name).Optional().Desc("用户名"),
                    rec::Json("birthday", &Update::birthday).Optional(),
                    rec::Json("ids", &Update::ids).Optional().Desc("编号"),
                    rec::Json("plain", &Update::plain).Optional().Desc("不计")};
}

TEST(GetFieldDescIfNotNil, LabelsOfPresentNonZeroMembersInMemberOrder) {
  using Labels = std::vector<std::string>;
  shared::SecuritySettings s;
  EXPECT_EQ(shared::GetFieldDescIfNotNil(s), Labels{});
  s.cookie_settings = shared::CookieSettings{0};  // present but all zero
  s.allowed_origins = "";
  EXPECT_EQ(shared::GetFieldDescIfNotNil(s), Labels{});
  s.cookie_settings->cookie_expire_in = 3600;
  EXPECT_EQ(shared::GetFieldDescIfNotNil(s), Labels{"cookie过期时间"});

  shared::SecuritySettings two;
  two.register_settings.emplace().register_anomaly_detection.limit = 1;  // deep inside
  two.login_settings.emplace().login_anomaly_detection.self_unlock_account.strategy = "x";
  EXPECT_EQ(shared::GetFieldDescIfNotNil(two), (Labels{"登录设置", "注册设置"}));

  Update u;
  u.plain = "not optional";
  u.ids.emplace();
  EXPECT_EQ(shared::GetFieldDescIfNotNil(u), Labels{});
  u.birthday = 1;
  u.ids->push_back("1");
  u.name = "n";
  EXPECT_EQ(shared::GetFieldDescIfNotNil(u), (Labels{"用户名", "", "编号"}));
}

}  // namespace
}  // namespace ubff
