/*
 * Runs the helpers behind audit records and outgoing RPC connections on fixed inputs and compares
 * the results. The audit cases go from text tools, JSON flattening and UTF-8 cutting, to a record
 * built from a request snapshot. The RPC cases go from the policy JSON and target strings to
 * opening a connection whose configuration lacks a needed part. The tests share no state, and
 * refused input shows as an empty result or an error.
 */
#include <gtest/gtest.h>

#include "audit/logger.h"
#include "rpc/channel.h"
#include "rpc/connection.h"

namespace ubff {
namespace {

TEST(FlattenJsonToMap, TextsOfEveryKind) {
  auto m = audit::FlattenJsonToMap(
      R"({"s":"x","t":true,"n":null,"i":42,"big":1000000,"f":1.5,"small":0.00001,"o":{"b":1,"a":[1,"<"]},"l":[{"z":1,"y":2}]})");
  ASSERT_TRUE(m);
  std::map<std::string, std::string> want{{"s", "x"},       {"t", "true"},    {"n", "<nil>"},
                                          {"i", "42"},      {"big", "1e+06"}, {"f", "1.5"},
                                          {"small", "1e-05"}, {"o", R"({"a":[1,"\u003c"],"b":1})"},
                                          {"l", R"([{"y":2,"z":1}])"}};
  EXPECT_EQ(*m, want);
  EXPECT_FALSE(audit::FlattenJsonToMap("[1,2]"));
  EXPECT_FALSE(audit::FlattenJsonToMap("{broken"));
  EXPECT_FALSE(audit::FlattenJsonToMap(""));
}

TEST(CutUtf8, NeverSplitsACharacter) {
  std::string chinese;
  while (chinese.size() < 1500) chinese += "审计";  // three bytes a character
  // 1000 bytes hold 333 whole characters, 999 bytes; byte 1000 would be the first of the next
  // character, so it is dropped.
  std::string cut = audit::CutUtf8(chinese, 1000);
  EXPECT_EQ(cut.size(), 999u);
  EXPECT_EQ(chinese.compare(0, cut.size(), cut), 0);
  EXPECT_EQ(audit::CutUtf8("short", 1000), "short");
  EXPECT_EQ(audit::CutUtf8(std::string(1000, 'a'), 1000).size(), 1000u);
}

TEST(AuditRecord, OperatorAddressAndUnknownCallers) {
  audit::RequestSnapshot req;
  req.target = "/v2/user/token/verify-token?x=1";
  req.req_from = "App";
  req.forwarded_prefix = "/openapi";
  req.forwarded_for = ",10.0.0.1";
  req.app_key_header = "app-1";
  req.device = "{}";
  // The event is the forwarded prefix plus the target without its query, so "?x=1" must not show
  // up in it.
  auto log = audit::Logger::Build(req, "验证令牌", "验证", std::nullopt, {}, {});
  ASSERT_TRUE(log);
  EXPECT_EQ(log->event(), "/openapi/v2/user/token/verify-token");
  EXPECT_EQ(log->message(), "验证成功");
  EXPECT_EQ(log->ip(), ",10.0.0.1");  // starts with a comma: the whole header
  EXPECT_EQ(log->app_id(), "app-1");
  EXPECT_EQ(log->oper_id(), "unknown");
  EXPECT_FALSE(log->has_device_info());  // an empty object is no device
  EXPECT_TRUE(log->create_time().seconds() > 0);

  // A copy that differs only in req_from, so the empty result can have no other cause.
  audit::RequestSnapshot lower = req;
  lower.req_from = "cs";  // matching is case-sensitive
  EXPECT_FALSE(audit::Logger::Build(lower, "e", "m", std::nullopt, {}, {}));
}

TEST(Channel, ServiceConfigAndTargets) {
  EXPECT_EQ(rpc::ServiceConfigJson("round_robin"), R"({"loadBalancingPolicy":"round_robin"})");
  EXPECT_EQ(rpc::ServiceConfigJson("pick_first"), R"({"loadBalancingPolicy":"pick_first"})");
  EXPECT_EQ(*rpc::TargetOf({"127.0.0.1:9090"}), "dns:///127.0.0.1:9090");
  // Several addresses need one IP family, which becomes the prefix. Host names or a mix of IPv4
  // and IPv6 are refused below.
  EXPECT_EQ(*rpc::TargetOf({"127.0.0.1:9090", "127.0.0.2:9090"}), "ipv4:127.0.0.1:9090,127.0.0.2:9090");
  EXPECT_EQ(*rpc::TargetOf({"[::1]:9090", "[::2]:9090"}), "ipv6:[::1]:9090,[::2]:9090");
  EXPECT_EQ(*rpc::TargetOf({}), "ipv4:");  // a target whose calls fail at once
  EXPECT_FALSE(rpc::TargetOf({"a.test:1", "b.test:1"}));
  EXPECT_FALSE(rpc::TargetOf({"127.0.0.1:1", "[::1]:1"}));
}

TEST(Connection, RefusesAnIncompleteConfiguration) {
  struct Case {
    config::RpcClientConf conf;
    // The expected text names the setting that is absent: with Hosts alone it is Etcd.Key, with
    // Key alone Etcd.Hosts.
    const char* error;
  } cases[] = {
      {{}, "no backend address: set Endpoints, Target or Etcd"},
      {{.Etcd = {.Hosts = {"127.0.0.1:2379"}}}, "Etcd.Key is not set"},
      {{.Etcd = {.Key = "user.rpc"}}, "Etcd.Hosts is not set"},
  };
  for (const auto& c : cases) {
    auto connection = rpc::Connection::Open(c.conf, rpc::ServiceConfigJson("round_robin"));
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace ubff
