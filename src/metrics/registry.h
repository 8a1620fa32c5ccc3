// The process's metrics: one registry every layer records into, and the text a scrape answers.
// Recording is on only when the metrics are served: Enable is called once at start, before
// serving, and every recorder checks Enabled.
// Thread safety: Registry, Enabled and Scrape may be called from any thread; Enable before
// serving only.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/registry.h>

#include <string>
#include <string_view>
#include <vector>

namespace ubff::metrics {

// Every metric of ours carries this prefix, so that ours stand apart from the process figures.
inline constexpr std::string_view kPrefix = "ubff_";

prometheus::Registry& Registry();

void Enable();
bool Enabled();

// The registry and `sampled` (figures read now rather than recorded as they change) in the text
// exposition format.
std::string Scrape(const std::vector<const prometheus::Collectable*>& sampled);

}  // namespace ubff::metrics
