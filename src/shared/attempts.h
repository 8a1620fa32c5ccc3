// Guesses at a secret (a user's password, the system administrator's password), counted against
// the login settings' failure limit. An attempt is taken before the secret is checked, in one step
// on the Redis server, so that however many requests arrive together no more than the limit of
// checks run within the window; the attempt past the limit locks instead of checking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ctx.h"
#include "base/result.h"
#include "shared/security_settings.h"

namespace ubff::shared {

// The Redis keys one secret's attempts are counted under.
struct AttemptKeys {
  std::string attempts;  // sorted set: one member per attempt within the window, its second as score
  std::string lock;      // "1" while checks are refused
};

// How many failed attempts a window allows before the lock, and for how long the lock holds.
struct AttemptLimit {
  int64_t window = 0;  // seconds
  int64_t limit = 0;
  int64_t lock = 0;  // seconds; 0: until removed
};

// The limit the login settings set, or none when they count no failures (the check is off, or its
// strategy is not "accountLock").
std::optional<AttemptLimit> FailureLimit(const LoginAnomalyDetection& settings);
// The same, read from the settings service; unreadable settings count nothing (logged as
// "<what>, get login detection setting err: ...").
std::optional<AttemptLimit> ReadFailureLimit(const app::Ctx& ctx, std::string_view what);

// What counting a wrong secret left.
struct FailureCount {
  int64_t before = 0;     // the failures counted within the window before this one
  int64_t remaining = 0;  // the attempts left; 0: the secret is now locked
};

class SecretAttempt {
 public:
  // Refused when the lock is set, or when this attempt is the one past the limit (it then writes
  // the lock). Otherwise an attempt is taken when `limit` counts failures (a limit of 0 takes none:
  // its first failure locks). A Redis failure is the error.
  static Result<SecretAttempt> Take(const app::Ctx& ctx, AttemptKeys keys, std::optional<AttemptLimit> limit);

  bool Refused() const { return refused_; }

  // The secret was wrong: the count, or none when nothing was counted (no limit counts failures,
  // or counting failed: logged).
  std::optional<FailureCount> Failed(const app::Ctx& ctx);
  // The check ended any other way (right secret, an error): the attempt no longer counts.
  void GiveBack(const app::Ctx& ctx);

 private:
  SecretAttempt(AttemptKeys keys, std::optional<AttemptLimit> limit) : keys_(std::move(keys)), limit_(limit) {}

  AttemptKeys keys_;
  std::optional<AttemptLimit> limit_;
  std::string member_;  // the taken attempt's member; empty when none was taken
  FailureCount taken_;  // as the taken attempt found the window
  bool refused_ = false;
};

}  // namespace ubff::shared
