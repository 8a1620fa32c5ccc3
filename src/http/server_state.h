// What the server and its connections share: the options, the routes, the runtime, the
// registry of open connections and running requests that a stop drains, and the figures.
// Thread safety: the members may be called from any thread; `mu` guards the registry.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "http/access_log.h"
#include "http/router.h"
#include "http/server.h"
#include "metrics/http.h"
#include "metrics/registry.h"
#include "rt/fiber.h"

namespace ubff::http {

class Connection;

struct ServerState {
  ServerState(rt::Runtime& r, ServerOptions o, std::shared_ptr<const Router> routes)
      : runtime(r), opt(std::move(o)), router(std::move(routes)), figures(FiguresOf(opt, *router)) {}

  void Register(Connection* c, std::weak_ptr<Connection> w) {
    if (figures) figures->ConnectionOpened();
    std::lock_guard lock(mu);
    conns[c] = std::move(w);
  }
  void Unregister(Connection* c) {
    if (figures) figures->ConnectionClosed();
    std::lock_guard lock(mu);
    conns.erase(c);
    cv.notify_all();
  }
  // An answer went out: its access line and its figures.
  void Answered(const AccessInfo& info, int status) {
    LogAccess(info, status);
    if (figures) figures->Answered(info.route, status, std::chrono::steady_clock::now() - info.start);
  }
  // The requests whose handlers run, so that a stop can give them up.
  uint64_t Running(rt::Abandoned a) {
    if (figures) figures->RequestStarted();
    std::lock_guard lock(mu);
    running.emplace(++next_request, std::move(a));
    return next_request;
  }
  void Finished(uint64_t id) {
    if (figures) figures->RequestEnded();
    std::lock_guard lock(mu);
    running.erase(id);
    cv.notify_all();
  }
  void AbandonRunning() {
    std::vector<rt::Abandoned> all;
    {
      std::lock_guard lock(mu);
      for (auto& [_, a] : running) all.push_back(a);
    }
    for (auto& a : all) a.Set();
  }

  std::vector<std::shared_ptr<Connection>> LiveConnections() {
    std::vector<std::shared_ptr<Connection>> live;
    std::lock_guard lock(mu);
    for (auto& [_, w] : conns)
      if (auto c = w.lock()) live.push_back(std::move(c));
    return live;
  }

  static std::unique_ptr<metrics::HttpFigures> FiguresOf(const ServerOptions& o, const Router& routes) {
    if (!o.measured || !metrics::Enabled()) return nullptr;
    auto f = std::make_unique<metrics::HttpFigures>(routes.size());
    for (const Route* r : routes.Routes()) f->NameRoute(r->index, r->method, r->path);
    return f;
  }

  rt::Runtime& runtime;
  const ServerOptions opt;
  const std::shared_ptr<const Router> router;
  const std::unique_ptr<metrics::HttpFigures> figures;  // null: not measured
  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> conns;
  std::unordered_map<uint64_t, rt::Abandoned> running;
  uint64_t next_request = 0;
  std::atomic<bool> stopping{false};
};

}  // namespace ubff::http
