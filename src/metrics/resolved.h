// One series of a family, found on its first use and kept: later events reach it with one
// atomic load, never a lookup by labels. Series are made on first use rather than up front, so
// that a scrape shows no zero series for the many routes, methods and statuses never seen.
// Thread safety: Get may be called from any thread; racing first uses find the same series.
#pragma once

#include <atomic>

namespace ubff::metrics {

template <class M>
class Resolved {
 public:
  // `find` adds the series to its family (which hands back the one it has for those labels).
  template <class Find>
  M& Get(const Find& find) {
    M* m = series_.load(std::memory_order_acquire);
    if (m == nullptr) {
      m = &find();
      series_.store(m, std::memory_order_release);
    }
    return *m;
  }

 private:
  std::atomic<M*> series_{nullptr};
};

}  // namespace ubff::metrics
