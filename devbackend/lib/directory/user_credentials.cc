// UserService, credentials: password checks and changes, security questions, per-user settings.
// The slow hash work runs outside the directory lock; a change made meanwhile wins over a stale
// check.
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <mutex>

#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/now.h"
#include "devbackend/lib/directory/user_rules.h"
#include "devbackend/lib/directory/user_service.h"
#include "devbackend/lib/errors.h"
#include "qix/svc/user/user.grpc.pb.h"

namespace ubff::devbackend {
namespace {

namespace pb = qix::svc::user;

// The views point at string literals, so a Question can be kept or returned by pointer for the
// life of the program.
struct Question {
  std::string_view id;
  std::string_view english;
  std::string_view chinese;
};

// The ids are also the keys under which users' answer hashes are stored. An id in use must stay in
// this table, since GetUserSecurityQuestions dereferences the lookup result directly.
constexpr Question kQuestions[] = {
    {"1", "What is the name of your first pet?", "您的第一只宠物叫什么名字？"},
    {"2", "In which city were you born?", "您出生在哪个城市？"},
    {"3", "What is your mother's maiden name?", "您母亲的姓氏是什么？"},
    {"4", "What was the name of your primary school?", "您就读的小学叫什么名字？"},
    {"5", "What is your favourite book?", "您最喜欢的书是哪本？"},
};

// Answers null for an id that is not in the table, which callers use to reject unknown questions.
const Question* FindQuestion(std::string_view id) {
  for (const auto& q : kQuestions) {
    if (q.id == id) return &q;
  }
  return nullptr;
}

void AddQuestion(const grpc::ServerContext& ctx, const Question& q,
                 google::protobuf::RepeatedPtrField<pb::SecurityQuestion>& out) {
  auto* question = out.Add();
  question->set_id(std::string(q.id));
  question->set_question(std::string(WantsChinese(ctx) ? q.chinese : q.english));
}

// Answers compare without surrounding blanks and without regard to ASCII case.
std::string NormalizedAnswer(std::string_view answer) {
  // Answers pass through here both before they are hashed for storage and before they are
  // verified, so a stored " Rex " matches a given "rex". Changing this rule would stop existing
  // hashes from matching.
  return boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(std::string(answer)));
}

// Copies of the record fields a password check needs, taken under the shared lock. The check runs
// after the lock is released, when the record itself may have changed or gone.
struct PasswordSnapshot {
  std::string id;
  std::string hash;
  pb::Status status;
};

}  // namespace

// Resolves whichever identity the request carries to one record, then verifies the password
// against a snapshot of it. Only the user id is returned; no token is issued here.
grpc::Status UserService::CheckUserPassword(grpc::ServerContext* ctx, const pb::CheckUserPasswordRequest* req,
                                            pb::CheckUserPasswordResponse* resp) {
  // The view refers to the string inside the request, which outlives this call.
  std::pair<IdentityKind, std::string_view> identity;
  switch (req->identity_case()) {
    case pb::CheckUserPasswordRequest::kName:
      identity = {IdentityKind::Name, req->name()};
      break;
    case pb::CheckUserPasswordRequest::kEmail:
      identity = {IdentityKind::Email, req->email()};
      break;
    case pb::CheckUserPasswordRequest::kPhone:
      identity = {IdentityKind::Phone, req->phone()};
      break;
    // The caller did not say which kind of identity this is, so the lookup is told so and does the
    // matching.
    case pb::CheckUserPasswordRequest::kUnknown:
      identity = {IdentityKind::Unknown, req->unknown()};
      break;
    case pb::CheckUserPasswordRequest::IDENTITY_NOT_SET:
      return ToStatus(*ctx, faults::UserIdentityRequired());
  }
  PasswordSnapshot user;
  {
    std::shared_lock lock(state_.mutex);
    const UserRecord* record = state_.users.FindBy(identity.first, identity.second);
    if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
    user = {record->user.id(), record->password_hash, record->user.status()};
  }
  if (!PasswordHasher::Verify(req->password(), user.hash)) return ToStatus(*ctx, faults::WrongPassword());
  // Only the owner of the password learns that the account is disabled.
  if (user.status != pb::Active) return ToStatus(*ctx, faults::UserDisabled());
  resp->set_id(user.id);
  return grpc::Status::OK;
}

// Works in two phases: the old password is verified against a copied hash without the lock, then
// the new hash is stored under the exclusive lock only if the record still holds the hash that was
// verified.
grpc::Status UserService::UpdateUserPassword(grpc::ServerContext* ctx, const pb::UpdateUserPasswordRequest* req,
                                             google::protobuf::Empty*) {
  if (req->id().empty()) return ToStatus(*ctx, faults::UserIdRequired());
  std::string checked_hash;
  {
    std::shared_lock lock(state_.mutex);
    const UserRecord* record = state_.users.Find(req->id());
    if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
    checked_hash = record->password_hash;
  }
  if (!PasswordHasher::Verify(req->old_password(), checked_hash)) return ToStatus(*ctx, faults::WrongPassword());
  // Comparing plain text is enough here, because old_password has just been proved to be the
  // current one.
  if (req->new_password() == req->old_password()) return ToStatus(*ctx, faults::SamePassword());
  if (auto fault = CheckPasswordPolicy(req->new_password())) return ToStatus(*ctx, *fault);
  std::string hash = state_.hasher.Hash(req->new_password());

  std::unique_lock lock(state_.mutex);
  // The pointer from the first lookup cannot be reused, as the user may have been removed while no
  // lock was held.
  UserRecord* record = state_.users.Find(req->id());
  if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
  // Two calls may both verify against the same old hash. The first to get here stores its new one;
  // the second then sees a different hash and is refused, since the password it proved is no
  // longer current.
  if (record->password_hash != checked_hash) return ToStatus(*ctx, faults::WrongPassword());
  record->password_hash = std::move(hash);
  *record->user.mutable_pwd_update_time() = Now();
  *record->user.mutable_update_time() = record->user.pwd_update_time();
  return grpc::Status::OK;
}

// Asks for no old password, so there is no verified hash to compare again under the exclusive
// lock: when changes overlap, the last to take the lock stays. The record also notes who made the
// reset.
grpc::Status UserService::ResetUserPassword(grpc::ServerContext* ctx, const pb::ResetUserPasswordRequest* req,
                                            google::protobuf::Empty*) {
  if (req->id().empty()) return ToStatus(*ctx, faults::UserIdRequired());
  if (auto fault = CheckPasswordPolicy(req->new_password())) return ToStatus(*ctx, *fault);
  std::string current;
  {
    std::shared_lock lock(state_.mutex);
    const UserRecord* record = state_.users.Find(req->id());
    if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
    current = record->password_hash;
  }
  // Only a hash of the current password is held, so sameness takes a Verify call. The flag is
  // tested first and skips that slow work.
  if (!req->ignore_same_password() && PasswordHasher::Verify(req->new_password(), current)) {
    return ToStatus(*ctx, faults::SamePassword());
  }
  std::string hash = state_.hasher.Hash(req->new_password());

  std::unique_lock lock(state_.mutex);
  UserRecord* record = state_.users.Find(req->id());
  if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
  record->password_hash = std::move(hash);
  *record->user.mutable_pwd_update_time() = Now();
  *record->user.mutable_update_time() = record->user.pwd_update_time();
  record->user.set_update_by(req->update_by());
  return grpc::Status::OK;
}

grpc::Status UserService::GetSecurityQuestions(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                               pb::GetSecurityQuestionsResponse* resp) {
  for (const auto& q : kQuestions) AddQuestion(*ctx, q, *resp->mutable_questions());
  return grpc::Status::OK;
}

grpc::Status UserService::GetUserSecurityQuestions(grpc::ServerContext* ctx,
                                                   const pb::GetUserSecurityQuestionsRequest* req,
                                                   pb::GetUserSecurityQuestionsResponse* resp) {
  // Held until the return, because the loop walks the record's own map of answers.
  std::shared_lock lock(state_.mutex);
  const UserRecord* record = state_.users.Find(req->id());
  if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
  // Only the question texts go out, in the caller's language; the hashes stay here.
  for (const auto& [id, hash] : record->answer_hashes) AddQuestion(*ctx, *FindQuestion(id), *resp->mutable_questions());
  return grpc::Status::OK;
}

// The given answers replace all the user's earlier ones.
grpc::Status UserService::ChangeUserSecurityQuestionAnswers(grpc::ServerContext* ctx,
                                                            const pb::ChangeUserSecurityQuestionAnswersRequest* req,
                                                            google::protobuf::Empty*) {
  // Filled in request order, so that answers[i], and later hashes[i], belong to
  // question_answers(i).
  std::vector<std::string> answers;
  std::set<std::string> ids;
  for (const auto& qa : req->question_answers()) {
    if (FindQuestion(qa.question_id()) == nullptr) {
      return ToStatus(*ctx, faults::SecurityQuestionNotFound(qa.question_id()));
    }
    // insert reports false for an id already seen. Without this check, two answers to question "1"
    // would both be accepted and the later would silently replace the earlier.
    if (!ids.insert(qa.question_id()).second) {
      return ToStatus(*ctx, faults::WrongParams("a question is answered twice", "同一问题回答了两次"));
    }
    answers.push_back(NormalizedAnswer(qa.answer()));
    // Tested after normalizing, so an answer made only of blanks is refused too.
    if (answers.back().empty()) return ToStatus(*ctx, faults::WrongParams("an answer is empty", "答案为空"));
  }
  {
    // An early look that spares the hashing for an unknown user. The result is not kept; the
    // lookup is repeated under the exclusive lock.
    std::shared_lock lock(state_.mutex);
    if (state_.users.Find(req->id()) == nullptr) return ToStatus(*ctx, faults::UserNotFound());
  }
  std::vector<std::string> hashes = state_.hasher.HashAll(answers);

  std::unique_lock lock(state_.mutex);
  UserRecord* record = state_.users.Find(req->id());
  if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
  // Clearing comes only after every check has passed, so a refused call leaves the old answers in
  // place. A request with no answers gets this far and removes them all.
  record->answer_hashes.clear();
  for (int i = 0; i < req->question_answers_size(); ++i) {
    record->answer_hashes[req->question_answers(i).question_id()] = std::move(hashes[i]);
  }
  return grpc::Status::OK;
}

// Every given answer must be right, and at least one must be given.
grpc::Status UserService::CheckUserSecurityQuestionAnswers(grpc::ServerContext* ctx,
                                                           const pb::CheckUserSecurityQuestionAnswersRequest* req,
                                                           google::protobuf::Empty*) {
  if (req->question_answers().empty()) {
    return ToStatus(*ctx, faults::WrongParams("no answer is given", "未提供答案"));
  }
  // Copied in request order under the lock, so the slow verification below can run without it and
  // pair hashes by index.
  std::vector<std::string> hashes;
  {
    std::shared_lock lock(state_.mutex);
    const UserRecord* record = state_.users.Find(req->id());
    if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
    for (const auto& qa : req->question_answers()) {
      const auto it = record->answer_hashes.find(qa.question_id());
      // A question that exists but that this user has not answered is reported as not found as
      // well.
      if (it == record->answer_hashes.end()) return ToStatus(*ctx, faults::SecurityQuestionNotFound(qa.question_id()));
      hashes.push_back(it->second);
    }
  }
  // Stops at the first wrong answer, and the fault does not say which one it was.
  for (int i = 0; i < req->question_answers_size(); ++i) {
    if (!PasswordHasher::Verify(NormalizedAnswer(req->question_answers(i).answer()), hashes[i])) {
      return ToStatus(*ctx, faults::WrongSecurityAnswer());
    }
  }
  return grpc::Status::OK;
}

grpc::Status UserService::GetUserSettings(grpc::ServerContext* ctx, const pb::GetUserSettingsRequest* req,
                                          pb::GetUserSettingsResponse* resp) {
  std::shared_lock lock(state_.mutex);
  const UserRecord* record = state_.users.Find(req->id());
  if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
  // Copied into the response while the shared lock still keeps writers away from the map.
  resp->mutable_settings()->insert(record->settings.begin(), record->settings.end());
  return grpc::Status::OK;
}

grpc::Status UserService::UpdateUserSettings(grpc::ServerContext* ctx, const pb::UpdateUserSettingsRequest* req,
                                             google::protobuf::Empty*) {
  // All keys are checked before anything is written, so one empty key refuses the whole call and
  // no setting changes.
  for (const auto& item : req->updates()) {
    if (item.key().empty()) return ToStatus(*ctx, faults::WrongParams("a setting key is empty", "配置键为空"));
  }
  std::unique_lock lock(state_.mutex);
  UserRecord* record = state_.users.Find(req->id());
  if (record == nullptr) return ToStatus(*ctx, faults::UserNotFound());
  // Merges into the existing settings: keys not named keep their values, and if a key appears
  // twice the later value stays.
  for (const auto& item : req->updates()) record->settings[item.key()] = item.value();
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
