/*
 * Walks the parsed YAML section by section, turns each entry into a request message and calls the
 * matching service method directly, in process. Sections run in dependency order: organizations
 * fill an index of ids that user memberships are resolved against, and group members are looked up
 * among the users stored before them. A failed check or call is raised as a std::runtime_error
 * that starts with "seed:" and names the entry. The first failure ends the run, and nothing stored
 * up to then is rolled back.
 */
#include "devbackend/lib/directory/seed.h"

#include <fmt/format.h>
#include <grpcpp/server_context.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <set>
#include <stdexcept>

#include "devbackend/lib/directory/security_defaults.h"
#include "devbackend/lib/directory/yaml_json.h"
#include "qix/svc/datasource/datasource.grpc.pb.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "qix/svc/user/group.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user_group_rel.grpc.pb.h"
#include "qix/svc/user/user_org_rel.grpc.pb.h"

namespace ubff::devbackend {
namespace {

namespace user = qix::svc::user;
namespace org = qix::svc::org;
namespace settings = qix::svc::settings;

// Never returns, so code after a failed check needs no else branch, and OrgIndex::Find needs no
// dummy result.
[[noreturn]] void Fail(const std::string& where, std::string_view why) {
  throw std::runtime_error(fmt::format("seed: {}: {}", where, why));
}

// Makes one call the way a client would, so seeded data passes the same checks.
template <class Service, class Request, class Response>
Response Call(Service& service, grpc::Status (Service::*method)(grpc::ServerContext*, const Request*, Response*),
              const Request& request, const std::string& where) {
  // A context made here belongs to no network call, so a handler finds no client metadata in it.
  grpc::ServerContext ctx;
  Response response;
  const grpc::Status status = (service.*method)(&ctx, &request, &response);
  if (!status.ok()) Fail(where, status.error_message());
  return response;
}

// The entries of a section that must be a list (an absent section is empty).
YAML::Node Entries(const YAML::Node& seed, const std::string& section) {
  // Looking up a missing key on a const node gives an undefined node and inserts nothing. !node
  // therefore means the section is absent, and IsNull that it is written without a value.
  const YAML::Node node = seed[section];
  if (!node || node.IsNull()) return YAML::Node(YAML::NodeType::Sequence);
  if (!node.IsSequence()) Fail(section, "expected a list");
  return node;
}

// A mapping without the keys the seed handles itself.
YAML::Node Without(const YAML::Node& entry, std::initializer_list<std::string_view> keys) {
  // YAML nodes are handles to shared data. The kept keys go into a new map because removing the
  // others from the entry would take them from the callers, who read them afterwards.
  YAML::Node out(YAML::NodeType::Map);
  for (const auto& kv : entry) {
    const auto key = kv.first.as<std::string>();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) out[key] = kv.second;
  }
  return out;
}

// Labels an entry for error texts, counting from 0: the third user is "users[2] (demo)" if named
// demo, and "users[2]" without a name.
std::string Where(const std::string& section, size_t index, const YAML::Node& entry) {
  const auto name = entry.IsMap() && entry["name"] ? entry["name"].as<std::string>() : std::string();
  return name.empty() ? fmt::format("{}[{}]", section, index) : fmt::format("{}[{}] ({})", section, index, name);
}

// Merges `override` into `base` member by member (objects recursively, anything else replaced).
void Merge(boost::json::value& base, const boost::json::value& override) {
  // Only two objects are merged; an array or scalar on either side means the whole value is
  // replaced. Overriding lock_duration inside login_anomaly_detection thus leaves login_fail_check
  // as stored.
  if (!base.is_object() || !override.is_object()) {
    base = override;
    return;
  }
  // Indexing adds a null member for a key the base lacks. Null is not an object, so the nested
  // call simply assigns the new value.
  for (const auto& [key, value] : override.as_object()) Merge(base.as_object()[key], value);
}

// Collects all merged settings first and stores them with one call at the end, so a bad key or
// shape anywhere in the section leaves every setting unchanged.
void SeedSettings(DirectoryServices& s, const YAML::Node& node) {
  if (!node || node.IsNull()) return;
  if (!node.IsMap()) Fail("settings", "expected a mapping");
  std::set<std::string> known;
  for (const auto& [key, value] : DefaultSecuritySettings()) known.insert(key);
  settings::BatchUpsertSettingsRequest upsert;
  for (const auto& kv : node) {
    const auto key = kv.first.as<std::string>();
    const std::string where = "settings." + key;
    if (!known.contains(key)) Fail(where, "not a security setting");
    settings::GetSettingByKeyRequest get;
    get.set_type(std::string(kSecurityType));
    get.set_key(key);
    // The SettingsService constructor stores every key of the known set, so this read finds a
    // value to merge into.
    boost::json::value value =
        boost::json::parse(Call(s.settings, &SettingsService::GetSettingByKey, get, where).setting().value());
    const boost::json::value given = YamlToJson(kv.second);
    // Checked before merging because Merge replaces on a mismatch: "cookie_settings: 1800" would
    // otherwise wipe out the whole object.
    if (value.is_object() != given.is_object() || (value.is_string() && !given.is_string())) {
      Fail(where, value.is_object() ? "expected a mapping" : "expected a string");
    }
    Merge(value, given);
    auto* setting = upsert.add_settings();
    setting->set_type(std::string(kSecurityType));
    setting->set_key(key);
    setting->set_value(boost::json::serialize(value));
  }
  Call(s.settings, &SettingsService::BatchUpsertSettings, upsert, "settings");
}

void SeedAdmins(DirectoryServices& s, const YAML::Node& seed) {
  const YAML::Node admins = Entries(seed, "admins");
  for (size_t i = 0; i < admins.size(); ++i) {
    const YAML::Node& entry = admins[i];
    const std::string where = Where("admins", i, entry);
    if (!entry.IsMap() || !entry["name"] || !entry["password"]) Fail(where, "expected name and password");
    // A value in the result means failure here, the reverse of a status's ok(). The password
    // policy and duplicate names are checked inside the call.
    if (auto fault = s.settings.AddSystemAdmin(entry["name"].as<std::string>(), entry["password"].as<std::string>())) {
      Fail(where, fault->english);
    }
  }
}

void SeedDatasources(DirectoryServices& s, const YAML::Node& seed) {
  const YAML::Node datasources = Entries(seed, "datasources");
  for (size_t i = 0; i < datasources.size(); ++i) {
    const std::string where = Where("datasources", i, datasources[i]);
    qix::svc::datasource::CreateDatasourceRequest create;
    // Converted whole, as this section has no keys that the seed handles itself.
    YamlToMessage(datasources[i], *create.mutable_datasource(), where);
    Call(s.datasources, &DatasourceService::CreateDatasource, create, where);
  }
}

// Seeded organizations by path ("Root/Child") and by name (a name may be shared).
struct OrgIndex {
  std::map<std::string, std::string> by_path;
  // Keeps every id under a name, so that a repeated name is noticed instead of replacing the
  // earlier one.
  std::map<std::string, std::vector<std::string>> by_name;

  std::string Find(const std::string& name_or_path, const std::string& where) const {
    // Paths are tried first. A root's path is its bare name, so "Sales" means the root Sales even
    // when a child elsewhere has the same name.
    if (const auto it = by_path.find(name_or_path); it != by_path.end()) return it->second;
    const auto it = by_name.find(name_or_path);
    if (it == by_name.end()) Fail(where, "unknown organization " + name_or_path);
    // With only A/Sales and B/Sales seeded, "Sales" ends here, while "A/Sales" was found above.
    if (it->second.size() > 1) Fail(where, "organization name " + name_or_path + " is ambiguous: give its path");
    return it->second.front();
  }
};

// Works depth first, each parent before its children, because a child's request carries the id the
// service gave its parent. Roots start with an empty pid and path.
void SeedOrgTree(DirectoryServices& s, const YAML::Node& nodes, const std::string& pid, const std::string& parent_path,
                 const std::string& where, OrgIndex& index) {
  if (!nodes || nodes.IsNull()) return;
  if (!nodes.IsSequence()) Fail(where, "expected a list");
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::string here = Where(where, i, nodes[i]);
    org::BatchCreateOrganizationRequest create;
    auto* entry = create.add_organizations();
    YamlToMessage(Without(nodes[i], {"children"}), *entry, here);
    entry->set_pid(pid);
    // One organization per request, so that a refusal can be tied to the label of its entry.
    const auto created = Call(s.organizations, &OrganizationService::BatchCreateOrganization, create, here);
    // An OK status is not enough: a refused entry is reported inside the response, so the created
    // organization is counted.
    if (created.organizations_size() != 1) Fail(here, created.error_messages().begin()->second.message());
    const std::string& id = created.organizations(0).id();
    const std::string path = parent_path.empty() ? entry->name() : parent_path + "/" + entry->name();
    index.by_path[path] = id;
    index.by_name[entry->name()].push_back(id);
    // Labels grow with depth, as in "organizations[0] (Root).children[1] (Child)".
    SeedOrgTree(s, nodes[i]["children"], id, path, here + ".children", index);
  }
}

// Creates each user first, because the membership and settings requests need the id from that
// response.
void SeedUsers(DirectoryServices& s, const YAML::Node& seed, const OrgIndex& orgs) {
  const YAML::Node users = Entries(seed, "users");
  for (size_t i = 0; i < users.size(); ++i) {
    const YAML::Node& entry = users[i];
    const std::string where = Where("users", i, entry);
    user::CreateUserRequest create;
    YamlToMessage(Without(entry, {"organizations", "settings"}), *create.mutable_user(), where);
    const std::string id = Call(s.users, &UserService::CreateUser, create, where).user().id();

    if (const YAML::Node memberships = entry["organizations"]; memberships && !memberships.IsNull()) {
      if (!memberships.IsSequence()) Fail(where, "organizations: expected a list");
      user::ChangeUserOrganizationsRequest change;
      change.set_user_id(id);
      for (const auto& m : memberships) {
        if (!m.IsMap() || !m["name"]) Fail(where, "organizations: each needs a name");
        auto* membership = change.add_user_orgs();
        membership->set_organization_id(orgs.Find(m["name"].as<std::string>(), where));
        // A missing flag counts as false. The first operand keeps as<bool>() from running on an
        // undefined node, which would throw.
        membership->set_is_primary(m["primary"] && m["primary"].as<bool>());
        membership->set_is_leader(m["leader"] && m["leader"].as<bool>());
      }
      Call(s.org_members, &UserOrganizationRelationService::ChangeUserOrganizations, change, where);
    }
    if (const YAML::Node values = entry["settings"]; values && !values.IsNull()) {
      if (!values.IsMap()) Fail(where, "settings: expected a mapping");
      user::UpdateUserSettingsRequest update;
      update.set_id(id);
      for (const auto& kv : values) {
        auto* item = update.add_updates();
        item->set_key(kv.first.as<std::string>());
        // Scalars are passed on as their text, so a value written as 20 arrives as "20".
        item->set_value(kv.second.as<std::string>());
      }
      Call(s.users, &UserService::UpdateUserSettings, update, where);
    }
  }
}

void SeedGroups(DirectoryServices& s, const YAML::Node& seed) {
  const YAML::Node groups = Entries(seed, "groups");
  for (size_t i = 0; i < groups.size(); ++i) {
    const YAML::Node& entry = groups[i];
    const std::string where = Where("groups", i, entry);
    user::CreateGroupRequest create;
    YamlToMessage(Without(entry, {"members"}), *create.mutable_group(), where);
    const std::string id = Call(s.groups, &GroupService::CreateGroup, create, where).group().id();

    const YAML::Node members = entry["members"];
    // A group without members is complete once created.
    if (!members || members.IsNull()) continue;
    if (!members.IsSequence()) Fail(where, "members: expected a list of user names");
    user::CreateGroupUsersRequest add;
    add.set_group_id(id);
    for (const auto& name : members) {
      user::GetUserRequest get;
      get.set_name(name.as<std::string>());
      // Members are given by name but stored by id. An unknown name fails with a label such as
      // "groups[0] (staff) member demo".
      add.add_user_ids(Call(s.users, &UserService::GetUser, get, where + " member " + get.name()).user().id());
    }
    Call(s.group_members, &UserGroupRelationService::CreateGroupUsers, add, where);
  }
}

}  // namespace

void SeedDirectory(DirectoryServices& s, const YAML::Node& seed) {
  // A null node, which is what an empty document gives, is refused as well.
  if (!seed.IsMap()) throw std::runtime_error("seed: expected a mapping of sections");
  try {
    SeedSettings(s, seed["settings"]);
    SeedAdmins(s, seed);
    SeedDatasources(s, seed);
    OrgIndex orgs;
    // Must run before SeedUsers, since Find knows only the organizations recorded in this index.
    SeedOrgTree(s, seed["organizations"], "", "", "organizations", orgs);
    SeedUsers(s, seed, orgs);
    SeedGroups(s, seed);
  } catch (const YAML::Exception& e) {
    // Failed conversions, such as as<bool>() on other text, arrive here without an entry label.
    throw std::runtime_error(std::string("seed: ") + e.what());
  } catch (const boost::system::system_error& e) {
    // boost::json::parse in SeedSettings reports malformed JSON with this type.
    throw std::runtime_error(std::string("seed: settings: ") + e.what());
  }
}

}  // namespace ubff::devbackend
