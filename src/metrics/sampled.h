// Figures read when a scrape asks rather than recorded as they change: a value some part of the
// service keeps anyway (the task pool's counts, the log's losses) is read through a function.
// Thread safety: Collect may run on any thread; the functions must allow that.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>
#include <prometheus/metric_type.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ubff::metrics {

class Sampled : public prometheus::Collectable {
 public:
  struct Series {
    std::vector<std::pair<std::string, std::string>> labels;
    std::function<double()> read;
  };
  // `type` is Counter or Gauge; `name` is given its prefix here.
  void Add(prometheus::MetricType type, const std::string& name, std::string help, std::vector<Series> series);

  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  struct Family {
    prometheus::MetricType type;
    std::string name;
    std::string help;
    std::vector<Series> series;
  };
  std::vector<Family> families_;
};

}  // namespace ubff::metrics
