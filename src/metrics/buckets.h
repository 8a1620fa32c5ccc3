// The latency buckets every duration histogram shares, in seconds: from a Redis round trip on
// the same host to a request at its time-out.
#pragma once

#include <prometheus/histogram.h>

namespace ubff::metrics {

inline const prometheus::Histogram::BucketBoundaries& LatencyBuckets() {
  static const prometheus::Histogram::BucketBoundaries buckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                               0.05,   0.1,   0.25,   0.5,   1,    2.5, 5};
  return buckets;
}

}  // namespace ubff::metrics
