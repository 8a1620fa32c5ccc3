// Runs a program of ours as a child process, capturing its standard output and error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace ubff::testsupport {

class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args, const std::string& workdir = {});
  ~Process();  // kills it if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until standard output holds `text`; false when the process exits or time runs out first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a signal and waits for the exit status (-1 when it did not exit in time).
  int Stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the process to exit on its own.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string out();  // everything read from standard output so far
  std::string err();  // everything read from standard error so far

 private:
  void Drain(int wait_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_, err_;
  int status_ = -1;
};

// Waits until something accepts connections on the loopback port.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace ubff::testsupport
