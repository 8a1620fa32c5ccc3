// An administrator's walk through organization membership on a local stack, over the seeded
// tree Acme > Engineering > {Platform, Web} and Acme > Sales: add users, set leaders and primary
// organizations, move users, replace and remove memberships, and read every change back.
#include <grpcpp/create_channel.h>

#include <map>
#include <set>

#include "e2e/local_stack.h"
#include "qix/svc/org/organization.grpc.pb.h"

namespace ubff {
namespace {

using e2e::Headers;
using testsupport::HttpClient;
namespace org = qix::svc::org;

struct MembershipWalk : e2e::LocalStack {
  // The seeded organizations' ids by name, read from the stand-in's organization service (no
  // route of this service lists organizations).
  std::map<std::string, std::string> OrgIds() {
    auto stub = org::OrganizationService::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(backend_port_), grpc::InsecureChannelCredentials()));
    grpc::ClientContext cc;
    org::ListOrganizationByFilterRequest req;
    req.mutable_paging_config()->set_limit(100);
    org::ListOrganizationByFilterResponse resp;
    EXPECT_TRUE(stub->ListOrganizationByFilter(&cc, req, &resp).ok());
    std::map<std::string, std::string> ids;
    for (const auto& o : resp.organizations()) ids[o.name()] = o.id();
    return ids;
  }
};

TEST_F(MembershipWalk, AddLeadMoveAndReadBack) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  auto login = Login(c, "alice", "Passw0rd!");
  ASSERT_TRUE(login);
  const Headers as_admin{{"X-Wuvo-User-Id", std::string(e2e::Json(login->body).at("data").at("id").as_string())}};
  auto code = [](const boost::json::value& v) { return v.at("code").as_int64(); };
  auto ids = OrgIds();
  for (auto name : {"Acme", "Engineering", "Platform", "Web", "Sales"}) ASSERT_TRUE(ids.contains(name)) << name;
  const std::string rel = "/v2/user/user_organization_relation/";
  auto send = [&](const std::string& route, const boost::json::value& body) {
    auto v = Send(c, "POST", rel + route, body, as_admin);
    EXPECT_EQ(code(v), 200) << route << ": " << v;
    return v;
  };
  // A user's organizations as (name path joined with "/", primary, leader).
  using Org = std::tuple<std::string, bool, bool>;
  auto orgs_of = [&](const std::string& user) {
    std::set<Org> out;
    auto data = send("get-user-organizations", {{"user_id", user}}).at("data").as_object();
    if (!data.contains("relation_organizations")) return out;
    for (const auto& o : data.at("relation_organizations").as_array()) {
      std::string path;
      for (const auto& n : o.at("organization_name_path").as_array()) path += (path.empty() ? "" : "/") + std::string(n.as_string());
      auto flag = [&](const char* k) { return o.as_object().contains(k) && o.at(k).as_bool(); };
      out.emplace(path, flag("is_primary"), flag("is_leader"));
    }
    return out;
  };
  // An organization's members by name, with their leader flag; and the total.
  auto members_of = [&](const std::string& org_id, bool direct) {
    std::map<std::string, bool> out;
    auto data = send("get-organization-users", {{"organization_id", org_id}, {"direct", direct}}).at("data");
    if (data.as_object().contains("relation_users"))
      for (const auto& m : data.at("relation_users").as_array())
        out[std::string(m.at("user").at("name").as_string())] = m.as_object().contains("is_leader");
    EXPECT_EQ(data.at("total"), static_cast<int64_t>(out.size()));
    return out;
  };

  auto created = Send(c, "POST", "/v2/user/user/create-user", {{"user", {{"name", "gina"}, {"password", key_.Encrypt("Gina-Pw1")}}}}, as_admin);
  ASSERT_EQ(code(created), 200) << created;
  const std::string gina(created.at("data").at("user").at("id").as_string());
  const auto dave_user = Send(c, "POST", "/v2/user/user/get-user-by-name", {{"name", "dave"}});
  const std::string dave(dave_user.at("data").at("user").at("id").as_string());
  const std::string eng = ids["Engineering"];

  // Into Engineering, gina leading it and having it as her primary organization.
  send("add-users-to-organization", {{"organization_id", eng}, {"user_ids", {gina, dave}}});
  EXPECT_EQ(members_of(eng, true), (std::map<std::string, bool>{{"gina", false}, {"dave", false}}));
  EXPECT_EQ(members_of(ids["Acme"], false).size(), 5u);  // alice, bob, carol below; gina, dave
  send("change-organization-leaders", {{"organization_id", eng}, {"user_ids", {gina}}});
  EXPECT_EQ(members_of(eng, true), (std::map<std::string, bool>{{"gina", true}, {"dave", false}}));
  auto primary = send("set-or-unset-user-primary-organization", {{"user_id", gina}, {"organization_id", eng}});
  EXPECT_EQ(primary.at("data").at("primary"), true);
  EXPECT_EQ(orgs_of(gina), (std::set<Org>{{"Acme/Engineering", true, true}}));

  // The leader switch flips what change-organization-leaders set; twice restores it.
  for (bool leader : {false, true}) {
    auto v = send("set-or-unset-organization-leader", {{"user_id", gina}, {"organization_id", eng}});
    EXPECT_EQ(v.at("data").at("is_leader"), leader);
  }
  // The stand-in refuses a switch for an organization the user does not belong to.
  auto outsider = Send(c, "POST", rel + "set-or-unset-organization-leader", {{"user_id", gina}, {"organization_id", ids["Sales"]}},
                       as_admin);
  EXPECT_EQ(code(outsider), 30001) << outsider;

  // Moved to Web and Sales: the primary organization follows to the first, leadership stays behind.
  send("move-organization-users", {{"old_org_id", eng}, {"user_ids", {gina}}, {"new_org_ids", {ids["Web"], ids["Sales"]}}});
  EXPECT_EQ(orgs_of(gina), (std::set<Org>{{"Acme/Engineering/Web", true, false}, {"Acme/Sales", false, false}}));
  EXPECT_EQ(members_of(eng, true), (std::map<std::string, bool>{{"dave", false}}));

  // dave's organizations replaced, then he is removed from the one left.
  send("change-user-organizations",
       {{"user_id", dave}, {"relation_organizations", {{{"organization_id", ids["Platform"]}, {"is_primary", true}}}}});
  EXPECT_EQ(orgs_of(dave), (std::set<Org>{{"Acme/Engineering/Platform", true, false}}));
  EXPECT_TRUE(members_of(eng, true).empty());
  send("remove-users-from-organization", {{"organization_id", ids["Platform"]}, {"user_ids", {dave}}});
  EXPECT_TRUE(orgs_of(dave).empty());
  EXPECT_EQ(members_of(ids["Platform"], true), (std::map<std::string, bool>{{"alice", true}}));
}

}  // namespace
}  // namespace ubff
