#include "shared/attempts.h"

#include <chrono>
#include <string_view>
#include <vector>

#include "app/service_context.h"
#include "base/encoding.h"

namespace ubff::shared {
namespace {

// Takes one attempt against the limit, or refuses: when the lock is set (before: -1), or when the
// window already holds `limit` attempts, taken or failed; that attempt writes the lock and ends the
// window. Each attempt is a member of its own (scored by its second), so attempts within one second
// all count. KEYS: attempts, lock. ARGV: now, window, limit, lock seconds, member.
// Returns {before, remaining}; remaining 0 is a refusal.
constexpr std::string_view kTakeAttemptScript = R"lua(
if redis.call('EXISTS', KEYS[2]) == 1 then
  return {-1, 0}
end
local now, window, limit, lock = tonumber(ARGV[1]), tonumber(ARGV[2]), tonumber(ARGV[3]), tonumber(ARGV[4])
local count = redis.call('ZCOUNT', KEYS[1], now - window, now)
if count < limit then
  redis.call('ZADD', KEYS[1], now, ARGV[5])
  redis.call('EXPIRE', KEYS[1], window)
  return {count, limit - count}
end
if lock > 0 then
  redis.call('SET', KEYS[2], '1', 'EX', lock)
else
  redis.call('SET', KEYS[2], '1')
end
redis.call('DEL', KEYS[1])
return {count, 0}
)lua";

// The same step where the two keys live on different servers (a cluster), so that no script may
// name both: this one names the window only. It takes the attempt, or marks the window as locking
// on the one attempt that finds it full ({count, 0, 1}: that caller writes the lock), or refuses
// ({count, 0, 0}). The marked window is not cleared: it refuses every attempt for as long as the
// lock holds (it expires with it; with a lock until removed, after the window), so that no attempt
// can open a new window between the lock being written and its being seen. The marker scores
// +inf, so the window never counts it. KEYS: attempts. ARGV: now, window, limit, member, lock.
constexpr std::string_view kTakeWindowScript = R"lua(
local now, window, limit, lock = tonumber(ARGV[1]), tonumber(ARGV[2]), tonumber(ARGV[3]), tonumber(ARGV[5])
local count = redis.call('ZCOUNT', KEYS[1], now - window, now)
if count < limit then
  redis.call('ZADD', KEYS[1], now, ARGV[4])
  redis.call('EXPIRE', KEYS[1], window)
  return {count, limit - count, 0}
end
if redis.call('ZADD', KEYS[1], 'NX', '+inf', 'locking') == 0 then
  return {count, 0, 0}
end
if lock > 0 then
  redis.call('EXPIRE', KEYS[1], lock)
end
return {count, 0, 1}
)lua";

// The lock is set: an attempt taken in a window opened after the marked one expired gives itself
// back (1); one taken in the window that locked stands (0): it was within the limit.
// KEYS: attempts. ARGV: member.
constexpr std::string_view kLeaveNewWindowScript = R"lua(
if redis.call('ZSCORE', KEYS[1], ARGV[1]) and not redis.call('ZSCORE', KEYS[1], 'locking') then
  redis.call('ZREM', KEYS[1], ARGV[1])
  return 1
end
return 0
)lua";

struct Taken {
  int64_t before = 0;
  int64_t remaining = 0;
};

constexpr Taken kLocked{-1, 0};

Result<std::vector<int64_t>> Integers(Result<redis::Reply> reply, size_t count) {
  if (!reply) return Fail(std::move(reply.error()));
  if (reply->type != redis::Reply::Type::Array || reply->elements.size() != count)
    return Fail(Error::Plain("unexpected reply to the attempt script"));
  std::vector<int64_t> out;
  for (const auto& element : reply->elements) out.push_back(element.integer);
  return out;
}

Result<Taken> TakeAcrossSlots(const app::Ctx& ctx, const AttemptKeys& keys, const AttemptLimit& limit,
                              const std::string& member, int64_t now) {
  auto& redis = *ctx.svc.Redis;
  auto step = Integers(redis.Eval(ctx.fiber(), kTakeWindowScript, {keys.attempts},
                                  {std::to_string(now), std::to_string(limit.window), std::to_string(limit.limit), member,
                                   std::to_string(limit.lock)}),
                       3);
  if (!step) return Fail(std::move(step.error()));
  const Taken taken{(*step)[0], (*step)[1]};
  if (taken.remaining == 0) {
    if ((*step)[2] == 0) return kLocked;  // another attempt is writing the lock
    auto locked = limit.lock > 0 ? redis.SetEx(ctx.fiber(), keys.lock, "1", std::chrono::seconds(limit.lock))
                                 : redis.Set(ctx.fiber(), keys.lock, "1");
    if (!locked) return Fail(std::move(locked.error()));
    return taken;
  }
  // Looked at after the attempt is in the window: while the lock holds, an attempt in a window
  // opened after the marked one expired must not count.
  auto lock = redis.Get(ctx.fiber(), keys.lock);
  if (!lock) return Fail(std::move(lock.error()));
  if (!lock->has_value()) return taken;
  auto left = redis.Eval(ctx.fiber(), kLeaveNewWindowScript, {keys.attempts}, {member});
  if (!left) return Fail(std::move(left.error()));
  return left->integer == 1 ? kLocked : taken;
}

Result<Taken> RunTake(const app::Ctx& ctx, const AttemptKeys& keys, const AttemptLimit& limit, const std::string& member) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::vector<std::string> both{keys.attempts, keys.lock};
  if (!ctx.svc.Redis->SharesSlot(both)) return TakeAcrossSlots(ctx, keys, limit, member, now);
  auto step = Integers(ctx.svc.Redis->Eval(ctx.fiber(), kTakeAttemptScript, both,
                                           {std::to_string(now), std::to_string(limit.window),
                                            std::to_string(limit.limit), std::to_string(limit.lock), member}),
                       2);
  if (!step) return Fail(std::move(step.error()));
  return Taken{(*step)[0], (*step)[1]};
}

}  // namespace

std::optional<AttemptLimit> FailureLimit(const LoginAnomalyDetection& settings) {
  if (!settings.login_fail_check.enabled || settings.login_fail_strategy != "accountLock") return std::nullopt;
  return AttemptLimit{static_cast<int64_t>(settings.login_fail_check.time_interval),
                      static_cast<int64_t>(settings.login_fail_check.limit), settings.lock_duration};
}

std::optional<AttemptLimit> ReadFailureLimit(const app::Ctx& ctx, std::string_view what) {
  auto settings = GetLoginAnomalyDetectionSettings(ctx);
  if (settings) return FailureLimit(*settings);
  ctx.log.Errorf("{}, get login detection setting err: {}", what, settings.error().Verbose());
  return std::nullopt;
}

Result<SecretAttempt> SecretAttempt::Take(const app::Ctx& ctx, AttemptKeys keys, std::optional<AttemptLimit> limit) {
  SecretAttempt attempt(std::move(keys), limit);
  if (!limit || limit->limit <= 0) {
    // Nothing to take: only the lock is looked at.
    auto locked = ctx.svc.Redis->Get(ctx.fiber(), attempt.keys_.lock);
    if (!locked) return Fail(locked.error());
    attempt.refused_ = locked->has_value();
    return attempt;
  }
  std::string member = NewUuid();
  auto taken = RunTake(ctx, attempt.keys_, *limit, member);
  if (!taken) return Fail(taken.error());
  attempt.taken_ = {taken->before, taken->remaining};
  attempt.refused_ = taken->remaining == 0;
  if (!attempt.refused_) attempt.member_ = std::move(member);
  return attempt;
}

std::optional<FailureCount> SecretAttempt::Failed(const app::Ctx& ctx) {
  if (!member_.empty()) {
    member_.clear();  // it stays in the window as a failure
    return taken_;
  }
  if (!limit_) return std::nullopt;
  // A limit of 0: the first failure locks.
  auto taken = RunTake(ctx, keys_, *limit_, NewUuid());
  if (!taken) {
    ctx.log.Errorf("redis pipe err: {}", taken.error().Verbose());
    return std::nullopt;
  }
  return FailureCount{taken->before, taken->remaining};
}

void SecretAttempt::GiveBack(const app::Ctx& ctx) {
  if (member_.empty()) return;
  auto removed = ctx.svc.Redis->Command(ctx.fiber(), {"ZREM", keys_.attempts, member_});
  if (!removed) ctx.log.Errorf("redis zrem err: {}", removed.error().Verbose());
  member_.clear();
}

}  // namespace ubff::shared
