/*
 * Both writers walk their input in steps of kChunkedWriteSize, copy each step's records into one
 * request, wait for the answer and append its ids to a single list. Users go out whole, while
 * organizations are rebuilt field by field as creation requests. They also differ in what ends the
 * writing: for users it is a failed call, for organizations also a successful call whose answer
 * carries error messages. Nothing is undone on failure, so calling again with the same input sends
 * the chunks already written once more.
 */
#include "shared/chunked_writes.h"

#include <algorithm>
#include <map>

#include "app/service_context.h"
#include "qix/svc/org/organization.grpc.pb.h"
#include "qix/svc/user/user.grpc.pb.h"

namespace ubff::users {

namespace upb = qix::svc::user;
namespace opb = qix::svc::org;

namespace {

// The exclusive end of the chunk starting at `from`; 120 records give 0..50, 50..100 and 100..120,
// the minimum keeping the last chunk inside the input.
std::size_t ChunkEnd(std::size_t from, std::size_t size) { return std::min(size, from + kChunkedWriteSize); }

}  // namespace

Result<std::vector<std::string>> BatchUpsertUsers(const app::Ctx& ctx, const std::vector<upb::User>& users) {
  std::vector<std::string> ids;
  // Empty input makes no call and returns an empty list.
  for (std::size_t from = 0; from < users.size(); from += kChunkedWriteSize) {
    upb::BatchUpsertUsersRequest req;
    for (std::size_t i = from; i < ChunkEnd(from, users.size()); ++i) *req.add_users() = users[i];
    auto resp = ctx.svc.UserRpc->Call(ctx.call, &upb::UserService::Stub::async::BatchUpsertUsers, req);
    if (!resp) return Fail(resp.error());
    // Created ids come before updated ones, so an id's position says nothing about which input
    // user it belongs to.
    for (const auto& u : resp->create_users()) ids.push_back(u.id());
    for (const auto& u : resp->update_users()) ids.push_back(u.id());
  }
  return ids;
}

Result<std::vector<std::string>> BatchCreateOrgs(const app::Ctx& ctx, const std::vector<opb::Organization>& orgs) {
  std::vector<std::string> ids;
  for (std::size_t from = 0; from < orgs.size(); from += kChunkedWriteSize) {
    opb::BatchCreateOrganizationRequest req;
    for (std::size_t i = from; i < ChunkEnd(from, orgs.size()); ++i) {
      const opb::Organization& org = orgs[i];
      opb::CreateOrganizationRequest* create = req.add_organizations();
      create->set_name(org.name());
      create->set_description(org.description());
      create->set_pid(org.pid());
      // mutable_extension() would mark the field as present even when left empty; the check keeps
      // an absent extension absent.
      if (org.has_extension()) *create->mutable_extension() = org.extension();
      create->set_user_pool_id(org.user_pool_id());
      create->set_full_name(org.full_name());
      create->set_create_by(org.create_by());
      create->set_code(org.code());
    }
    auto resp = ctx.svc.OrganizationRpc->Call(ctx.call, &opb::OrganizationService::Stub::async::BatchCreateOrganization, req);
    if (!resp) return Fail(resp.error());
    // Tested before any id is taken from this answer, since a call can succeed while single
    // organizations in it fail.
    if (!resp->error_messages().empty()) {
      // In key order, so that the same failures always read the same.
      const std::map<std::string, qix::common::ErrorMessage> failed(resp->error_messages().begin(),
                                                                   resp->error_messages().end());
      std::string text;
      for (const auto& [key, message] : failed) {
        if (!text.empty()) text += "; ";
        text += key + ":" + message.localized_message();
      }
      return Fail(Error::Plain(std::move(text)));
    }
    for (const auto& org : resp->organizations()) ids.push_back(org.id());
  }
  return ids;
}

}  // namespace ubff::users
