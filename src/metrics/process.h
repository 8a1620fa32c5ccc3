// The process figures under their conventional names (process_cpu_seconds_total,
// process_resident_memory_bytes, ...), read from /proc at each scrape: the library has none.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <vector>

namespace ubff::metrics {

class ProcessFigures : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override;
};

}  // namespace ubff::metrics
