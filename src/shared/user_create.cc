/*
 * Creates users in the user service, singly or as a batch. Both paths check the request, fill in
 * source and creator, convert the records with their passwords rewritten for the backend, make the
 * call and enrich the users that come back. Checks come before conversion, so a bad request costs
 * no password work. The single path can also generate a name and returns audit data with its
 * result; PrepareServiceUser serves callers that already hold a service message.
 */
#include "shared/user_create.h"

#include <algorithm>
#include <set>

#include "app/responser.h"
#include "app/service_context.h"
#include "base/dictionary.h"
#include "base/error_codes.h"
#include "qix/svc/user/user.grpc.pb.h"
#include "rt/runtime.h"
#include "shared/operator_id.h"
#include "shared/user_checks.h"
#include "shared/user_convert.h"
#include "shared/user_enrichment.h"
#include "shared/user_lookup.h"

namespace ubff::users {
namespace {

namespace pb = qix::svc::user;

// The closure keeps its own copy of the Passwords handle instead of referring to ctx.
PasswordTransform ToBackend(const app::Ctx& ctx) {
  return [passwords = ctx.svc.Passwords](const std::string& p) { return passwords->ForBackend(p); };
}

// Decoding passwords is CPU-heavy: off the I/O thread.
Result<std::optional<pb::User>> ConvertUser(const app::Ctx& ctx, const User& user) {
  // The lambda refers to user by reference, so user must stay alive and unchanged until the
  // computation has finished.
  return rt::Compute(ctx.fiber(), [&, transform = ToBackend(ctx)] { return User2PbUser(&user, transform); });
}

Result<std::vector<pb::User>> ConvertUsers(const app::Ctx& ctx, const std::vector<User>& users) {
  return rt::Compute(ctx.fiber(), [&, transform = ToBackend(ctx)] { return Users2PbUsers(users, transform); });
}

// A password the user service refuses is the client's error, not the service's.
Error CreateError(const Error& err) {
  // Any other error passes through unchanged.
  return app::IsGrpcSubCode(err, pb::ErrWrongPassword) ? errs::PasswordInvalid : err;
}

// An empty contact counts as not given and passes. Email is checked first, so when both are bad
// the caller gets EmailInvalid.
Status ValidateContacts(std::string_view email, std::string_view phone) {
  if (!email.empty() && !IsValidEmail(email)) return Fail(errs::EmailInvalid);
  if (!phone.empty() && !IsValidPhone(phone)) return Fail(errs::PhoneInvalid);
  return {};
}

Status ValidateOne(const User& u, bool random_names) {
  if (u.name.empty() && !random_names) return Fail(errs::UserNameEmpty);
  // A password is required only with a given name. An empty name gets this far only when random
  // names are enabled, and then the password may be empty too.
  if (!u.name.empty() && u.password.empty()) return Fail(errs::PasswordEmpty);
  return ValidateContacts(u.email, u.phone);
}

Status ValidateBatch(const std::vector<User>& users, int max) {
  // A negative max is raised to 0 before the cast, since -1 as size_t would be a huge limit. With
  // a max of 0 only an empty batch passes.
  if (users.size() > static_cast<size_t>(std::max(max, 0))) return Fail(errs::RequestNumExceeded);
  // One set serves all three kinds of value because entries carry their label: "Name:a" and
  // "Email:a" do not collide.
  std::set<std::string> seen;
  for (size_t i = 0; i < users.size(); ++i) {
    const User& u = users[i];
    // Positions count from 0, so an error in the second user is reported with ":1".
    const std::string index = ":" + std::to_string(i);
    if (u.name.empty()) return Fail(errs::UserNameEmpty.WithDetail({i18n::dict::OnIndex(), index}));
    if (u.password.empty()) return Fail(errs::PasswordEmpty.WithDetail({i18n::dict::OnIndex(), index}));
    if (!u.email.empty() && !IsValidEmail(u.email)) return Fail(errs::EmailInvalid.WithDetail({u.email}));
    if (!u.phone.empty() && !IsValidPhone(u.phone)) return Fail(errs::PhoneInvalid.WithDetail({u.phone}));
    for (const auto& [label, value] : {std::pair<std::string, const std::string*>{"Name", &u.name},
                                       {"Email", &u.email},
                                       {"Phone", &u.phone}}) {
      // Without this skip, two users who both leave out their email would count as duplicates.
      if (value->empty()) continue;
      // The comparison is exact, so values that differ only in letter case are not duplicates.
      if (!seen.insert(label + ":" + *value).second)
        return Fail(errs::ParamsConflict.WithDetail({i18n::dict::HasSame(), label, ": " + *value}));
    }
  }
  return {};
}

}  // namespace

// For "App" requests the app key replaces any creator in the record; otherwise a creator already
// there is kept. oper_id fills in when the creator is still empty, which includes an "App" request
// with an empty key. The id filter runs last so that it applies to whichever value was chosen.
void ApplySourceAndCreator(User& user, std::string_view req_from, std::string_view oper_id, std::string_view app_key) {
  if (!user.extension) user.extension.emplace();
  if (req_from == "App") {
    user.extension->source = "App";
    user.create_by = app_key;
  }
  if (user.create_by.empty()) user.create_by = oper_id;
  user.create_by = shared::OperatorIdOrEmpty(user.create_by);
}

// Call this once per message: on success the password is replaced by its backend form, and a
// second call would transform that again. An empty password is left alone, and a failed check or
// transform leaves the message as it was.
Status PrepareServiceUser(const app::Ctx& ctx, pb::User& user) {
  if (Status valid = ValidateContacts(user.email(), user.phone()); !valid) return valid;
  if (user.password().empty()) return {};
  auto password = ctx.svc.Passwords->ForBackend(user.password());
  if (!password) return Fail(errs::PasswordInvalid);
  user.set_password(std::move(*password));
  return {};
}

app::Outcome<CreateUserResponse> CreateUser(const app::Ctx& ctx, const CreateUserRequest& req) {
  User user = req.user.value_or(User{});
  app::Outcome<CreateUserResponse> out{CreateUserResponse{}};
  // Set before the first return, so that failed attempts also carry the requested name in the
  // audit data.
  out.audit.user_names = user.name;
  // This moves out away, so each use must return its result at once.
  auto fail = [&](Error err) {
    out.result = Fail(std::move(err));
    return std::move(out);
  };

  if (auto valid = ValidateOne(user, ctx.svc.Config.enable_random_user); !valid) {
    ctx.log.Errorf("CreateUser failed, {}", valid.error().Verbose());
    return fail(valid.error());
  }
  // This also guarantees an extension, which the debug line below reads without a check.
  ApplySourceAndCreator(user, req.req_from, req.oper_id, req.app_key);
  // The service stamps password changes itself.
  user.pwd_update_time = 0;

  // Remembered now because user.name is filled in below, and the marking after the creation still
  // needs to know.
  const bool generated = user.name.empty();
  if (generated) {
    if (!ctx.svc.Ids) {
      ctx.log.Errorf("CreateUser failed, {}", Error::Plain("no id generator for a generated user name").Verbose());
      return fail(errs::ServerInternal);
    }
    auto id = ctx.svc.Ids->NextID(ctx.fiber());
    if (!id) {
      ctx.log.Errorf("CreateUser failed, error: {}", id.error().Verbose());
      return fail(id.error());
    }
    user.name = ctx.svc.Config.RandomUsernamePrefix + app::IdToString(*id);
    // The audit name was empty until now; from here on it shows the generated one.
    out.audit.user_names = user.name;
  }
  ctx.log.Debugf("creating user {}, source: {}, createBy: {}", user.name, user.extension->source, user.create_by);

  auto converted = ConvertUser(ctx, user);
  if (!converted) {
    ctx.log.Errorf("CreateUser failed, error: {}", converted.error().Verbose());
    return fail(errs::PasswordInvalid);
  }
  pb::CreateUserRequest create;
  *create.mutable_user() = std::move(**converted);
  auto created = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::CreateUser, create);
  if (!created) return fail(CreateError(created.error()));

  // The mark is stored under the id the service assigned, so it can only follow the creation.
  if (generated) {
    auto marked = WriteUserSettings(ctx, created->user().id(), {{kRandomUsernameSetting, "true"}});
    if (!marked) return fail(marked.error());
  }

  // Reading an absent user would give a default message and so an answer with blank fields;
  // passing nullptr leaves the answer empty instead.
  std::optional<User> answer = PbUser2User(created->has_user() ? &created->user() : nullptr);
  if (answer) {
    EnrichLoginInfo(ctx, *answer);
    ctx.log.Infof("created user {}", answer->id);
  }
  out.result = CreateUserResponse{std::move(answer)};
  return out;
}

Result<BatchCreateUsersResponse> BatchCreateUsers(const app::Ctx& ctx, const BatchCreateUsersRequest& req) {
  if (auto valid = ValidateBatch(req.users, ctx.svc.Config.MaxBatchRequestNum); !valid) {
    ctx.log.Errorf("BatchCreateUsers failed, {}", valid.error().Verbose());
    return Fail(valid.error());
  }
  // The request is const, so source and creator are filled in on a copy.
  std::vector<User> users = req.users;
  for (User& u : users) {
    ApplySourceAndCreator(u, req.req_from, req.oper_id, req.app_key);
    u.pwd_update_time = 0;
  }
  auto converted = ConvertUsers(ctx, users);
  if (!converted) {
    ctx.log.Errorf("BatchCreateUsers failed, error: {}", converted.error().Verbose());
    return Fail(errs::PasswordInvalid);
  }
  pb::BatchCreateUsersRequest create;
  // The messages are moved into the request, so converted must not be read afterwards.
  create.mutable_users()->Assign(std::make_move_iterator(converted->begin()), std::make_move_iterator(converted->end()));
  create.set_partial_create(false);
  auto created = ctx.svc.UserRpc->Call(ctx.call, &pb::UserService::Stub::async::BatchCreateUsers, create);
  if (!created) return Fail(CreateError(created.error()));

  BatchCreateUsersResponse resp;
  std::vector<User> kept;
  // Results without a user are skipped, so the answer can be shorter than the batch and positions
  // need not match the request.
  for (const auto& r : created->results())
    if (r.has_user()) kept.push_back(*PbUser2User(&r.user()));
  EnrichLoginInfos(ctx, kept);
  ctx.log.Infof("batch created {} users", kept.size());
  // When no user came back, resp.users keeps its default value.
  if (!kept.empty()) resp.users = std::move(kept);
  return resp;
}

}  // namespace ubff::users
