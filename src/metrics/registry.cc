/*
 * Holds the registry that metrics are registered in and the switch that turns recording on, and
 * renders a scrape. Scrape joins the registry's families with those sampled at that moment and
 * serializes them together.
 */
#include "metrics/registry.h"

#include <prometheus/text_serializer.h>

#include <atomic>
#include <iterator>

namespace ubff::metrics {
namespace {

std::atomic<bool> enabled{false};

}  // namespace

prometheus::Registry& Registry() {
  static prometheus::Registry registry;
  return registry;
}

// Relaxed order is enough because the flag publishes no other data.
void Enable() { enabled.store(true, std::memory_order_relaxed); }

bool Enabled() { return enabled.load(std::memory_order_relaxed); }

std::string Scrape(const std::vector<const prometheus::Collectable*>& sampled) {
  std::vector<prometheus::MetricFamily> families = Registry().Collect();
  for (const auto* c : sampled) {
    auto more = c->Collect();
    families.insert(families.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace ubff::metrics
