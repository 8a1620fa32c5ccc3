// A gate that work waits at until the test opens it: handlers, tasks and fake backends are held at
// a known point without polling. It also counts who has arrived, so that a test can wait until
// the work it holds is really there.
// Thread safety: every member may be called from any thread and coroutine at once.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "rt/fiber.h"

namespace ubff::testsupport {

class Gate {
 public:
  // Waits until the gate is open (passes at once when it is), suspending a coroutine or blocking
  // a plain thread.
  void Pass(const rt::Fiber& fiber) {
    rt::Suspend(fiber, [this](rt::Resume resume) {
      std::unique_lock lock(mu_);
      ++arrived_;
      if (open_) {
        lock.unlock();
        resume();
      } else {
        waiting_.push_back(std::move(resume));
      }
    });
  }

  // Lets everyone through, those waiting and those to come.
  void Open() {
    std::vector<rt::Resume> waiting;
    {
      std::lock_guard lock(mu_);
      open_ = true;
      waiting.swap(waiting_);
    }
    for (auto& resume : waiting) resume();
  }

  // How many have come to the gate so far, waiting or passed.
  int arrived() const {
    std::lock_guard lock(mu_);
    return arrived_;
  }

 private:
  mutable std::mutex mu_;
  bool open_ = false;
  int arrived_ = 0;
  std::vector<rt::Resume> waiting_;
};

}  // namespace ubff::testsupport
