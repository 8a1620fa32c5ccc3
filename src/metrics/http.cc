/*
 * Counts and times HTTP answers per route, and registers the gauges for connections and running
 * requests. The constructor sets up the families and one slot per route, NameRoute then fills in a
 * route's labels, and Answered uses these labels to find the series. Naming must therefore come
 * before the first answer on that route.
 */
#include "metrics/http.h"

#include <algorithm>

#include "metrics/buckets.h"
#include "metrics/names.h"
#include "metrics/registry.h"

namespace ubff::metrics {

HttpFigures::HttpFigures(std::size_t routes)
    : requests_(prometheus::BuildCounter()
                    .Name(Named("http_requests_total"))
                    .Help("HTTP requests answered, by route and status.")
                    .Register(Registry())),
      durations_(prometheus::BuildHistogram()
                     .Name(Named("http_request_duration_seconds"))
                     .Help("Time from a request's arrival to its answer, by route.")
                     .Register(Registry())),
      connections_(prometheus::BuildGauge()
                       .Name(Named("http_connections_open"))
                       .Help("Client connections open now.")
                       .Register(Registry())
                       .Add({})),
      in_flight_(prometheus::BuildGauge()
                     .Name(Named("http_requests_in_flight"))
                     .Help("Requests whose handlers run now.")
                     .Register(Registry())
                     .Add({})),
      routes_(routes) {
  // Set here because NameRoute reaches only the table's own routes, and `unrouted_` lies outside
  // it.
  unrouted_.labels = {{"method", "other"}, {"route", "unmatched"}};
}

void HttpFigures::NameRoute(std::size_t route, const std::string& method, const std::string& path) {
  // `at` throws std::out_of_range for an index beyond the table's size.
  routes_.at(route).labels = {{"method", method}, {"route", path}};
}

void HttpFigures::Answered(std::size_t route, int status, std::chrono::steady_clock::duration took) {
  Route& r = RouteAt(route);
  r.duration.Get([&]() -> auto& { return durations_.Add(r.labels, LatencyBuckets()); })
      .Observe(std::chrono::duration<double>(took).count());
  auto with_status = [&]() -> auto& {
    // A copy, because the route's own labels also serve its histogram and its other statuses,
    // which must not carry this status.
    auto labels = r.labels;
    labels.emplace("status", std::to_string(status));
    return requests_.Add(labels);
  };
  const auto known = std::find(kStatuses.begin(), kStatuses.end(), status);
  // A status outside the list, such as 418, still gets its own series, found by labels at each
  // answer.
  if (known == kStatuses.end()) return with_status().Increment();
  // The position in `kStatuses` is the slot: 404 stands at index 7, so it uses `by_status[7]`.
  r.by_status[static_cast<std::size_t>(known - kStatuses.begin())].Get(with_status).Increment();
}

}  // namespace ubff::metrics
