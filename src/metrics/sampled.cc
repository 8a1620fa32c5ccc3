/*
 * Holds metric families whose values are functions and calls those functions anew on each Collect,
 * so a scrape gets the figures of that moment.
 */
#include "metrics/sampled.h"

#include "metrics/names.h"

namespace ubff::metrics {

// families_ has no lock, so all Add calls must finish before a Collect can run on another thread.
void Sampled::Add(prometheus::MetricType type, const std::string& name, std::string help, std::vector<Series> series) {
  families_.push_back({type, Named(name), std::move(help), std::move(series)});
}

std::vector<prometheus::MetricFamily> Sampled::Collect() const {
  std::vector<prometheus::MetricFamily> out;
  for (const auto& f : families_) {
    prometheus::MetricFamily family{f.name, f.help, f.type, {}};
    for (const auto& s : f.series) {
      prometheus::ClientMetric m;
      for (const auto& [k, v] : s.labels) m.label.push_back({k, v});
      if (f.type == prometheus::MetricType::Counter)
        m.counter.value = s.read();
      else
        m.gauge.value = s.read();
      family.metric.push_back(std::move(m));
    }
    out.push_back(std::move(family));
  }
  return out;
}

}  // namespace ubff::metrics
