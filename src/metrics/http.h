// The HTTP server's figures: requests by route and status with their latency, open connections
// and requests in flight. Each route's label set is made once, when the server takes its route
// table; a request then reaches its series by the route's index.
// Thread safety: every member may be called from any thread.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "metrics/resolved.h"

namespace ubff::metrics {

class HttpFigures {
 public:
  // What a request that matched no route is counted under.
  static constexpr std::size_t kUnrouted = static_cast<std::size_t>(-1);

  // For a route table of `routes` routes, each named by NameRoute before serving.
  explicit HttpFigures(std::size_t routes);

  void NameRoute(std::size_t route, const std::string& method, const std::string& path);
  void Answered(std::size_t route, int status, std::chrono::steady_clock::duration took);

  void ConnectionOpened() { connections_.Increment(); }
  void ConnectionClosed() { connections_.Decrement(); }
  void RequestStarted() { in_flight_.Increment(); }
  void RequestEnded() { in_flight_.Decrement(); }

 private:
  // The statuses this server answers, each with a series kept per route; any other status is
  // found by its labels.
  static constexpr std::array<int, 16> kStatuses{200, 204, 302, 304, 400, 401, 403, 404,
                                                 405, 408, 413, 429, 431, 500, 502, 503};
  struct Route {
    prometheus::Labels labels;
    Resolved<prometheus::Histogram> duration;
    std::array<Resolved<prometheus::Counter>, kStatuses.size()> by_status;
  };
  Route& RouteAt(std::size_t route) { return route == kUnrouted ? unrouted_ : routes_[route]; }

  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& durations_;
  prometheus::Gauge& connections_;
  prometheus::Gauge& in_flight_;
  std::vector<Route> routes_;  // by index, sized once
  Route unrouted_;
};

}  // namespace ubff::metrics
