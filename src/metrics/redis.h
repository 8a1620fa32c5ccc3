// The Redis client's figures: commands by name and outcome, with their latency. The series of
// the commands the client sends are found once, when the client is made; a command then finds
// its own by comparing its name with that short list.
// Thread safety: Answered may be called from any thread.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/histogram.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace ubff::metrics {

class RedisCommands {
 public:
  enum class Outcome { Ok, Error, Failed };  // answered; answered with an error; not answered

  RedisCommands();

  // `command` is the command's name as sent ("GET", "EVALSHA", ...), or "pipeline".
  void Answered(std::string_view command, Outcome outcome, std::chrono::steady_clock::duration took);

 private:
  struct Command {
    std::string_view name;
    prometheus::Counter* by_outcome[3];
    prometheus::Histogram* duration;
  };
  std::vector<Command> commands_;  // the last one, "other", takes every name not listed
};

}  // namespace ubff::metrics
