// Waiting for a state a test needs, polling: never for a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ubff::testsupport {

// Polls `done` until it holds; false when it still does not after `within` (generous: it only
// ends a test that has already failed).
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(20)) {
  for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace ubff::testsupport
