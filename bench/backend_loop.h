// The measuring frame of the bare-client programs: THREADS threads repeat one iteration for
// SECONDS; prints "backend-loop REQUESTS_PER_SECOND P99_MS" as the bench scripts read it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ubff::bench {

// `once` does one iteration and says whether it succeeded.
inline void RunBackendLoop(int threads, std::chrono::seconds duration, const std::function<bool()>& once) {
  std::atomic<bool> stop{false};
  std::atomic<long> errors{0};
  std::mutex mu;
  std::vector<double> latencies_ms;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      std::vector<double> mine;
      while (!stop) {
        auto start = std::chrono::steady_clock::now();
        if (!once()) ++errors;
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      std::lock_guard lock(mu);
      latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
    });
  std::this_thread::sleep_for(duration);
  stop = true;
  for (auto& t : pool) t.join();
  std::sort(latencies_ms.begin(), latencies_ms.end());
  double p99 = latencies_ms.empty() ? 0 : latencies_ms[latencies_ms.size() * 99 / 100];
  std::printf("backend-loop %.1f %.3f\n", static_cast<double>(latencies_ms.size()) / static_cast<double>(duration.count()), p99);
  if (errors) std::fprintf(stderr, "warning: %ld failed iterations\n", errors.load());
}

}  // namespace ubff::bench
