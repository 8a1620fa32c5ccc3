// A staged user service for the user-directory route tests: users in a small table the test
// fills, answered by the fake backend; audit events accepted and read back in order.
#pragma once

#include <google/protobuf/empty.pb.h>
#include <google/protobuf/util/field_mask_util.h>

#include <boost/json/parse.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "qix/svc/user/user.pb.h"
#include "support/test_stack.h"

namespace ubff::userstest {

namespace pb = qix::svc::user;
using testsupport::FakeBackend;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Each constant is a full gRPC path, "/package.Service/Method". The same string registers the
// handler in Stage() and looks up the recorded calls afterwards, so a misspelt path would stage
// one method and leave the real one unanswered.
inline constexpr const char* kCreateUser = "/qix.svc.user.UserService/CreateUser";
inline constexpr const char* kBatchCreateUsers = "/qix.svc.user.UserService/BatchCreateUsers";
inline constexpr const char* kGetUser = "/qix.svc.user.UserService/GetUser";
inline constexpr const char* kBatchGetUsers = "/qix.svc.user.UserService/BatchGetUsers";
inline constexpr const char* kUpdateUser = "/qix.svc.user.UserService/UpdateUser";
inline constexpr const char* kDeleteUsers = "/qix.svc.user.UserService/DeleteUsers";
inline constexpr const char* kDisableOrActive = "/qix.svc.user.UserService/DisableOrActiveUsers";
inline constexpr const char* kGetUserSettings = "/qix.svc.user.UserService/GetUserSettings";
inline constexpr const char* kUpdateUserSettings = "/qix.svc.user.UserService/UpdateUserSettings";
inline constexpr const char* kAudit = "/qix.svc.audit_log.AuditLogService/CreateAuditLog";

inline boost::json::value Json(const std::string& s) { return boost::json::parse(s); }

// State shared between the test's thread and the backend's handlers, which answer calls while the
// test is running. AddUser and the handlers that use it hold `mu` throughout, and a test that
// reads or changes the maps directly must do the same.
struct Directory {
  std::mutex mu;
  std::map<std::string, pb::User> users;  // by id
  std::map<std::string, std::map<std::string, std::string>> settings;  // user id -> key -> value
  // The first user created through the service gets id "100", the next "101". A test that adds its
  // own user under such an id would have it overwritten by a later create.
  int next_id = 100;
};

// Member order matters here: `client` reads the port of `stack`, so `stack` must be declared
// first. `d` has to exist before the constructor's body runs, because Stage() copies the pointer
// into the handlers.
class UsersStack {
 public:
  explicit UsersStack(const std::function<void(config::Config&)>& tweak = {}) : stack(tweak) { Stage(); }

  // A user in the directory: created by `create_by` with source `source`.
  void AddUser(const std::string& id, const std::string& name, const std::string& source = "",
               const std::string& create_by = "") {
    std::lock_guard lock(d->mu);
    pb::User u;
    u.set_id(id);
    u.set_name(name);
    u.mutable_ext()->set_source(source);
    u.set_create_by(create_by);
    // Adding an id a second time replaces the whole earlier user.
    d->users[id] = u;
  }

  // `path` is appended to the user route's prefix, and `method` lets the same helper send other
  // verbs with a JSON body.
  std::optional<testsupport::HttpAnswer> Post(const std::string& path, const std::string& body, Headers headers = {},
                                             const std::string& method = "POST") {
    headers.emplace_back("Content-Type", "application/json");
    // The default origin is added only when the caller gave none. Names are compared exactly, so a
    // test that wants another origin must spell the header the same way.
    if (std::none_of(headers.begin(), headers.end(), [](const auto& h) { return h.first == "X-Wuvo-Req-From"; }))
      headers.emplace_back("X-Wuvo-Req-From", "BS-AdminPlatform");
    return client.Request(method, "/v2/user/user" + path, headers, body);
  }

  // The audit events sent so far, after waiting for `count` of them: (event, message) in order.
  std::vector<std::pair<std::string, std::string>> AuditEvents(size_t count) {
    // EXPECT rather than ASSERT, since ASSERT's bare return does not compile in a function that
    // returns a value. If too few events arrive the test is marked failed, yet the list is still
    // returned, so check its size before indexing. It may also hold more than `count` events.
    EXPECT_TRUE(stack.backend().WaitForCalls(kAudit, count));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(kAudit))
      out.emplace_back(r.audit_log().event(), r.audit_log().message());
    return out;
  }

  testsupport::TestStack stack;
  // Shared with the handlers, each of which keeps its own reference, so the directory lives as
  // long as the last handler that uses it.
  std::shared_ptr<Directory> d = std::make_shared<Directory>();
  testsupport::HttpClient client{stack.port()};

 private:
  void Stage() {
    auto& b = stack.backend();
    // A local copy for the lambdas to capture by value; they then hold the directory itself and
    // not a pointer to this object.
    auto d = this->d;
    b.On<qix::svc::audit_log::CreateAuditLogRequest, google::protobuf::Empty>(kAudit, [](const auto&, auto&) { return grpc::Status::OK; });
    // Finds a user by id or by exact name. A request that asks by any other key matches nobody and
    // gets the not-found error. When two users share a name, the one whose id sorts first as a
    // string wins, so "10" comes before "9".
    b.On<pb::GetUserRequest, pb::GetUserResponse>(kGetUser, [d](const pb::GetUserRequest& req, pb::GetUserResponse& resp) {
      std::lock_guard lock(d->mu);
      for (const auto& [id, u] : d->users)
        if ((req.has_id() && id == req.id()) || (req.has_name() && u.name() == req.name())) {
          *resp.mutable_user() = u;
          return grpc::Status::OK;
        }
      return FakeBackend::Error(pb::ErrUserNotFound, 10001, "user not found");
    });
    b.On<pb::BatchGetUsersRequest, pb::BatchGetUsersResponse>(kBatchGetUsers, [d](const auto& req, auto& resp) {
      std::lock_guard lock(d->mu);
      // One result per requested id, in request order and with duplicates repeated. An unknown id
      // becomes an error entry within an OK answer, so one missing user does not fail the batch.
      for (const auto& id : req.ids()) {
        auto* r = resp.add_results();
        auto it = d->users.find(id);
        if (it == d->users.end()) r->mutable_error()->set_code(pb::ErrUserNotFound);
        else *r->mutable_user() = it->second;
      }
      return grpc::Status::OK;
    });
    b.On<pb::CreateUserRequest, pb::CreateUserResponse>(kCreateUser, [d](const auto& req, auto& resp) {
      std::lock_guard lock(d->mu);
      pb::User u = req.user();
      // Any id sent by the caller is replaced, and the password is dropped before the user is
      // stored or returned.
      u.set_id(std::to_string(d->next_id++));
      u.clear_password();
      d->users[u.id()] = u;
      *resp.mutable_user() = u;
      return grpc::Status::OK;
    });
    b.On<pb::UpdateUserSettingsRequest, google::protobuf::Empty>(kUpdateUserSettings, [d](const auto& req, auto&) {
      std::lock_guard lock(d->mu);
      // Keys are set one by one, so those not named in the request keep their values. The user
      // need not exist in the directory.
      for (const auto& item : req.updates()) d->settings[req.id()][item.key()] = item.value();
      return grpc::Status::OK;
    });
    b.On<pb::GetUserSettingsRequest, pb::GetUserSettingsResponse>(kGetUserSettings, [d](const auto& req, auto& resp) {
      std::lock_guard lock(d->mu);
      // A user without settings gets an empty answer, not an error, because operator[] creates an
      // empty entry on first use.
      for (const auto& [k, v] : d->settings[req.id()]) (*resp.mutable_settings())[k] = v;
      return grpc::Status::OK;
    });
    b.On<pb::UpdateUserRequest, pb::UpdateUserResponse>(kUpdateUser, [d](const auto& req, auto& resp) {
      std::lock_guard lock(d->mu);
      auto it = d->users.find(req.id());
      if (it == d->users.end()) return FakeBackend::Error(pb::ErrUserNotFound, 10001, "user not found");
      // Only fields named in the mask change. With the mask "name", a new source in the request is
      // ignored, while an empty name does clear the stored one. With the default options, repeated
      // fields are appended to and not replaced.
      google::protobuf::util::FieldMaskUtil::MergeMessageTo(req.update_user(), req.field_mask(), {}, &it->second);
      *resp.mutable_user() = it->second;
      return grpc::Status::OK;
    });
    b.On<pb::DeleteUsersRequest, pb::DeleteUsersResponse>(kDeleteUsers, [d](const auto& req, auto& resp) {
      std::lock_guard lock(d->mu);
      for (const auto& id : req.ids()) {
        auto it = d->users.find(id);
        // Unknown ids are skipped without an error, as is the second mention of an id listed
        // twice. The answer therefore holds just the users really removed, each copied before its
        // entry is erased.
        if (it == d->users.end()) continue;
        *resp.add_users() = it->second;
        d->users.erase(it);
      }
      return grpc::Status::OK;
    });
    // Accepts the call without touching the directory, so a test checks the recorded request and
    // not the stored user.
    b.On<pb::DisableOrActiveUsersRequest, google::protobuf::Empty>(kDisableOrActive, [](const auto&, auto&) { return grpc::Status::OK; });
  }
};

}  // namespace ubff::userstest
